// DNS-SD through the system's Avahi daemon (libavahi-client over D-Bus), one entry group per
// sensor. Map: a worker thread of the publisher's own makes the client (which can block inside
// D-Bus when a bus accepts and never answers), runs it on Avahi's threaded poll, and remakes it
// when the daemon goes away; the poll thread runs the client's and groups' callbacks (state
// changes, name collisions). Both take the poll's lock for every call into the client.
#include "tools/lan/mdns/MdnsPublisher.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

namespace {

// How often a client is tried again while there is no D-Bus to reach a daemon by (with a bus,
// the client itself waits for the daemon to appear).
constexpr std::chrono::seconds RETRY_INTERVAL{5};
// The pause before a client is made anew after the daemon went away.
constexpr std::chrono::milliseconds FAILURE_PAUSE{500};
// How long stop() waits for the worker (withdrawing takes milliseconds with a live daemon).
constexpr std::chrono::seconds STOP_WAIT{3};
// Alternative names tried for one sensor before giving up on a collision at once.
constexpr int MAX_RENAMES = 32;

// The index of the interface that has `bind` (IPv4), or AVAHI_IF_UNSPEC for every interface.
AvahiIfIndex interfaceOf(const std::string& bind)
{
    in_addr wanted{};
    if (bind == "0.0.0.0" || inet_pton(AF_INET, bind.c_str(), &wanted) != 1)
        return AVAHI_IF_UNSPEC;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return AVAHI_IF_UNSPEC;
    AvahiIfIndex index = AVAHI_IF_UNSPEC;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == wanted.s_addr) {
            index = static_cast<AvahiIfIndex>(if_nametoindex(a->ifa_name));
            break;
        }
    }
    freeifaddrs(list);
    return index == 0 ? AVAHI_IF_UNSPEC : index;
}

struct CShared;

// One sensor's entry group; its name stays with the sensor once a collision renamed it.
struct CGroup {
    CShared* m_pShared = nullptr;
    CMdnsSensor m_cSensor;
    std::string m_strName;
    AvahiEntryGroup* m_pGroup = nullptr;
};

// What the publisher and its worker share. Owned by both: a worker stuck in D-Bus at stop is
// left behind with it, and ends by itself when D-Bus gives up.
struct CShared {
    CShared(const CMdnsPlan& plan, const std::string& bind, CLanLog& log) : m_cPlan(plan), m_strBind(bind), m_cLog(log)
    {
    }
    const CMdnsPlan m_cPlan;
    const std::string m_strBind;
    CLanLog& m_cLog;
    std::mutex m_cMutex; // guards the fields below; never held while taking the poll's lock
    std::condition_variable m_cWake;
    std::vector<CMdnsSensor> m_vecWanted;
    bool m_bChanged = false;
    bool m_bFailed = false; // the client failed (the daemon went away): made anew
    bool m_bStop = false;
    bool m_bDone = false;      // the worker has withdrawn everything and returned
    bool m_bAbandoned = false; // stop() went on without the worker: the log may be gone

    // A log line, unless the publisher has gone on without the worker.
    __attribute__((format(printf, 2, 3))) void say(const char* format, ...)
    {
        char text[512];
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> guard(m_cMutex);
        if (!m_bAbandoned)
            m_cLog.line("%s", text);
    }

    // Worker and poll thread, with the poll's lock held (or before the poll runs).
    AvahiThreadedPoll* m_pPoll = nullptr;
    AvahiClient* m_pClient = nullptr;
    bool m_bRunning = false;
    bool m_bWaitLogged = false; // "no daemon" said once until the next success
    AvahiIfIndex m_nInterface = AVAHI_IF_UNSPEC;
    std::map<unsigned, std::unique_ptr<CGroup>> m_mapGroups;
    std::map<std::string, std::string> m_mapNames; // serial -> name after a collision

    std::string hostForResources() const
    {
        if (m_strBind != "0.0.0.0")
            return m_strBind;
        const char* fqdn = m_pClient ? avahi_client_get_host_name_fqdn(m_pClient) : nullptr;
        return fqdn ? fqdn : "localhost";
    }
    std::string hostLabel() const
    {
        const char* name = m_pClient ? avahi_client_get_host_name(m_pClient) : nullptr;
        return name ? name : "localhost";
    }

    void rename(CGroup& group)
    {
        char* next = avahi_alternative_service_name(group.m_strName.c_str());
        say("mdns: the name \"%s\" is taken; inst%u is announced as \"%s\"", group.m_strName.c_str(),
            group.m_cSensor.m_nIndex, next);
        group.m_strName = next;
        avahi_free(next);
        m_mapNames[group.m_cSensor.m_strSerial] = group.m_strName;
    }

    // Adds the sensor's services to its (empty) group and commits it; a name taken on this host
    // is replaced by the next alternative at once, one taken on the network by the group's callback.
    void fill(CGroup& group)
    {
        std::vector<CMdnsService> services = mdnsServices(m_cPlan, group.m_cSensor, hostForResources());
        for (int attempt = 0; attempt < MAX_RENAMES; ++attempt) {
            int rc = AVAHI_OK;
            for (const CMdnsService& service : services) {
                AvahiStringList* txt = nullptr;
                for (const std::string& s : service.m_vecTxt)
                    txt = avahi_string_list_add(txt, s.c_str());
                txt = avahi_string_list_reverse(txt);
                // IPv4 only, as the gateway listens: no client is sent to an address it cannot reach.
                rc = avahi_entry_group_add_service_strlst(group.m_pGroup, m_nInterface, AVAHI_PROTO_INET,
                                                          static_cast<AvahiPublishFlags>(0), group.m_strName.c_str(),
                                                          service.m_strType.c_str(), nullptr, nullptr,
                                                          static_cast<uint16_t>(service.m_nPort), txt);
                avahi_string_list_free(txt);
                if (rc < 0)
                    break;
            }
            if (rc == AVAHI_ERR_COLLISION) {
                avahi_entry_group_reset(group.m_pGroup);
                rename(group);
                continue;
            }
            if (rc >= 0)
                rc = avahi_entry_group_commit(group.m_pGroup);
            if (rc < 0)
                say("mdns: inst%u not announced (%s)", group.m_cSensor.m_nIndex, avahi_strerror(rc));
            return;
        }
        say("mdns: inst%u not announced (every alternative name is taken)", group.m_cSensor.m_nIndex);
    }

    static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* user)
    {
        CGroup& group = *static_cast<CGroup*>(user);
        CShared& self = *group.m_pShared;
        if (group.m_pGroup == nullptr)
            group.m_pGroup = g; // called inside avahi_entry_group_new
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self.say("mdns: inst%u announced as \"%s\"", group.m_cSensor.m_nIndex, group.m_strName.c_str());
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self.rename(group);
            avahi_entry_group_reset(g);
            self.fill(group);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self.say("mdns: inst%u not announced (%s)", group.m_cSensor.m_nIndex,
                     avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
            break;
        default:
            break;
        }
    }

    // Brings the groups in line with the wanted sensors (while the daemon is running).
    void sync()
    {
        if (!m_bRunning)
            return;
        std::vector<CMdnsSensor> wanted;
        {
            std::lock_guard<std::mutex> guard(m_cMutex);
            wanted = m_vecWanted;
        }
        std::map<unsigned, const CMdnsSensor*> byIndex;
        for (const CMdnsSensor& s : wanted)
            byIndex[s.m_nIndex] = &s;
        for (auto it = m_mapGroups.begin(); it != m_mapGroups.end();) {
            auto want = byIndex.find(it->first);
            if (want != byIndex.end() && *want->second == it->second->m_cSensor) {
                ++it;
                continue;
            }
            avahi_entry_group_free(it->second->m_pGroup); // the daemon says goodbye for it
            say("mdns: inst%u withdrawn", it->first);
            it = m_mapGroups.erase(it);
        }
        for (const CMdnsSensor& sensor : wanted) {
            if (m_mapGroups.count(sensor.m_nIndex))
                continue;
            std::unique_ptr<CGroup> group(new CGroup);
            group->m_pShared = this;
            group->m_cSensor = sensor;
            auto named = m_mapNames.find(sensor.m_strSerial);
            group->m_strName = named != m_mapNames.end() ? named->second : mdnsInstanceName(sensor, hostLabel());
            group->m_pGroup = avahi_entry_group_new(m_pClient, onGroup, group.get());
            if (group->m_pGroup == nullptr) {
                say("mdns: inst%u not announced (%s)", sensor.m_nIndex, avahi_strerror(avahi_client_errno(m_pClient)));
                continue;
            }
            CGroup& ref = *group;
            m_mapGroups[sensor.m_nIndex] = std::move(group);
            fill(ref);
        }
    }

    // Frees every group: the daemon withdraws their services (goodbye packets).
    void withdrawAll()
    {
        for (auto& entry : m_mapGroups)
            avahi_entry_group_free(entry.second->m_pGroup);
        m_mapGroups.clear();
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* user)
    {
        CShared& self = *static_cast<CShared*>(user);
        self.m_pClient = c; // also called inside avahi_client_new, before it returns
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self.m_bRunning = true;
            self.say("mdns: announcing through the Avahi daemon as %s", avahi_client_get_host_name_fqdn(c));
            self.m_bWaitLogged = false;
            self.sync();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)registered: the groups are added again once it runs.
            self.m_bRunning = false;
            self.withdrawAll();
            break;
        case AVAHI_CLIENT_CONNECTING:
            self.m_bRunning = false;
            if (!self.m_bWaitLogged)
                self.say("mdns: no Avahi daemon; serving without announcements until one starts");
            self.m_bWaitLogged = true;
            break;
        case AVAHI_CLIENT_FAILURE: {
            self.m_bRunning = false;
            self.say("mdns: lost the Avahi daemon (%s); connecting again", avahi_strerror(avahi_client_errno(c)));
            // The groups go with the client, which the worker frees and makes anew.
            std::lock_guard<std::mutex> guard(self.m_cMutex);
            self.m_bFailed = true;
            self.m_cWake.notify_all();
            break;
        }
        }
    }
};

void work(std::shared_ptr<CShared> shared)
{
    CShared& s = *shared;
    s.m_nInterface = interfaceOf(s.m_strBind);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(s.m_cMutex);
            if (s.m_bStop)
                break;
            s.m_bFailed = false;
        }
        s.m_pPoll = avahi_threaded_poll_new();
        int error = 0;
        // NO_FAIL: with a bus but no daemon the client waits for the daemon and runs once it starts.
        AvahiClient* client = s.m_pPoll
            ? avahi_client_new(avahi_threaded_poll_get(s.m_pPoll), AVAHI_CLIENT_NO_FAIL, CShared::onClient, &s, &error)
            : nullptr;
        if (client == nullptr || avahi_threaded_poll_start(s.m_pPoll) < 0) {
            // No D-Bus (or no memory): said once, tried again now and then.
            if (!s.m_bWaitLogged)
                s.say("mdns: no Avahi daemon (%s); serving without announcements until one starts",
                      avahi_strerror(client ? AVAHI_ERR_FAILURE : error));
            s.m_bWaitLogged = true;
            s.m_mapGroups.clear();
            if (client)
                avahi_client_free(client);
            if (s.m_pPoll)
                avahi_threaded_poll_free(s.m_pPoll);
            s.m_pPoll = nullptr;
            s.m_pClient = nullptr;
            std::unique_lock<std::mutex> lock(s.m_cMutex);
            s.m_cWake.wait_for(lock, RETRY_INTERVAL, [&s] { return s.m_bStop; });
            continue;
        }
        bool stop = false;
        for (;;) {
            bool changed = false;
            {
                std::unique_lock<std::mutex> lock(s.m_cMutex);
                s.m_cWake.wait(lock, [&s] { return s.m_bStop || s.m_bFailed || s.m_bChanged; });
                stop = s.m_bStop;
                changed = s.m_bChanged;
                s.m_bChanged = false;
                if (stop || s.m_bFailed)
                    break;
            }
            if (changed) {
                avahi_threaded_poll_lock(s.m_pPoll);
                s.sync();
                avahi_threaded_poll_unlock(s.m_pPoll);
            }
        }
        avahi_threaded_poll_lock(s.m_pPoll);
        if (stop && s.m_bRunning)
            s.withdrawAll();
        s.m_bRunning = false;
        avahi_threaded_poll_unlock(s.m_pPoll);
        avahi_threaded_poll_stop(s.m_pPoll);
        avahi_client_free(client); // frees the groups left, whose callbacks use m_mapGroups
        s.m_mapGroups.clear();
        avahi_threaded_poll_free(s.m_pPoll);
        s.m_pPoll = nullptr;
        s.m_pClient = nullptr;
        if (stop)
            break;
        // A daemon that fails again at once is not hammered.
        std::unique_lock<std::mutex> lock(s.m_cMutex);
        s.m_cWake.wait_for(lock, FAILURE_PAUSE, [&s] { return s.m_bStop; });
    }
    std::lock_guard<std::mutex> guard(s.m_cMutex);
    s.m_bDone = true;
    s.m_cWake.notify_all();
}

class CAvahiPublisher : public CIMdnsPublisher {
public:
    CAvahiPublisher(const CMdnsPlan& plan, const std::string& bind, CLanLog& log)
        : m_pShared(std::make_shared<CShared>(plan, bind, log))
    {
        m_cWorker = std::thread(work, m_pShared);
    }
    ~CAvahiPublisher() override { stop(); }

    void announce(const std::vector<CMdnsSensor>& sensors) override
    {
        std::lock_guard<std::mutex> guard(m_pShared->m_cMutex);
        if (sensors == m_pShared->m_vecWanted)
            return;
        m_pShared->m_vecWanted = sensors;
        m_pShared->m_bChanged = true;
        m_pShared->m_cWake.notify_all();
    }

    void stop() override
    {
        if (!m_cWorker.joinable())
            return;
        bool done;
        {
            std::unique_lock<std::mutex> lock(m_pShared->m_cMutex);
            m_pShared->m_bStop = true;
            m_pShared->m_cWake.notify_all();
            done = m_pShared->m_cWake.wait_for(lock, STOP_WAIT, [this] { return m_pShared->m_bDone; });
        }
        if (done) {
            m_cWorker.join();
        } else {
            // Blocked inside D-Bus (a bus that never answers): it ends by itself, or with the process.
            m_pShared->m_cLog.line("mdns: the Avahi client does not answer; stopping without it");
            std::lock_guard<std::mutex> guard(m_pShared->m_cMutex);
            m_pShared->m_bAbandoned = true;
            m_cWorker.detach();
        }
    }

private:
    std::shared_ptr<CShared> m_pShared;
    std::thread m_cWorker;
};

} // namespace

std::unique_ptr<CIMdnsPublisher> makeMdnsPublisher(const CMdnsPlan& plan, const std::string& bind, CLanLog& log)
{
    return std::unique_ptr<CIMdnsPublisher>(new CAvahiPublisher(plan, bind, log));
}

} // namespace LbPmxLan
