// DNS-SD through the DNS-SD API of Windows 10 and later (DnsServiceRegister in dnsapi.dll),
// looked up at run time so that the program still starts on older Windows and under Wine,
// where it says once that nothing is announced. Registration and deregistration complete on
// the system's threads; a name taken on the network is the system's to resolve (it gives no
// collision callback to rename by).
#include "tools/lan/mdns/MdnsPublisher.h"

#include <winsock2.h>
#include <windows.h>
#include <windns.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

namespace {

typedef PDNS_SERVICE_INSTANCE(WINAPI* FConstruct)(PCWSTR, PCWSTR, PIP4_ADDRESS, PIP6_ADDRESS, WORD, WORD, WORD, DWORD,
                                                  PCWSTR*, PCWSTR*);
typedef DWORD(WINAPI* FRegister)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
typedef DWORD(WINAPI* FDeregister)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
typedef VOID(WINAPI* FFree)(PDNS_SERVICE_INSTANCE);

// What DnsServiceRegister and DnsServiceDeRegister answer when the completion will be called
// (DNS_REQUEST_PENDING of the Windows SDK, which MinGW's headers lack).
constexpr DWORD REQUEST_PENDING = 9506;
// How long stop() waits for the system to confirm the withdrawals.
constexpr std::chrono::seconds STOP_WAIT{3};

std::wstring wide(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

std::string computerName()
{
    char name[256] = "";
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || name[0] == '\0')
        return "localhost";
    return name;
}

class CWindowsPublisher;

// One registered service; completions come on the system's threads.
struct CRegistration {
    CWindowsPublisher* m_pOwner = nullptr;
    PDNS_SERVICE_INSTANCE m_pInstance = nullptr;
    DNS_SERVICE_REGISTER_REQUEST m_cRequest{};
    bool m_bPending = false; // a registration or deregistration not completed yet
};

class CWindowsPublisher : public CIMdnsPublisher {
public:
    CWindowsPublisher(const CMdnsPlan& plan, const std::string& bind, CLanLog& log)
        : m_cPlan(plan), m_strBind(bind), m_cLog(log)
    {
        m_hDll = LoadLibraryA("dnsapi.dll");
        if (m_hDll != nullptr) {
            m_fConstruct = reinterpret_cast<FConstruct>(
                reinterpret_cast<void*>(GetProcAddress(m_hDll, "DnsServiceConstructInstance")));
            m_fRegister =
                reinterpret_cast<FRegister>(reinterpret_cast<void*>(GetProcAddress(m_hDll, "DnsServiceRegister")));
            m_fDeregister =
                reinterpret_cast<FDeregister>(reinterpret_cast<void*>(GetProcAddress(m_hDll, "DnsServiceDeRegister")));
            m_fFree =
                reinterpret_cast<FFree>(reinterpret_cast<void*>(GetProcAddress(m_hDll, "DnsServiceFreeInstance")));
        }
        m_bAvailable = m_fConstruct && m_fRegister && m_fDeregister && m_fFree;
        if (!m_bAvailable)
            m_cLog.line("mdns: this Windows has no DNS-SD API (DnsServiceRegister); serving without announcements");
        m_strHost = computerName();
    }
    ~CWindowsPublisher() override
    {
        stop();
        for (auto& r : m_vecRegistrations) {
            if (!r->m_bPending)
                m_fFree(r->m_pInstance);
        }
        if (m_hDll != nullptr)
            FreeLibrary(m_hDll);
    }

    void announce(const std::vector<CMdnsSensor>& sensors) override
    {
        std::unique_lock<std::mutex> lock(m_cMutex);
        if (!m_bAvailable || m_bStopped)
            return;
        std::map<unsigned, const CMdnsSensor*> wanted;
        for (const CMdnsSensor& s : sensors)
            wanted[s.m_nIndex] = &s;
        for (auto it = m_mapSensors.begin(); it != m_mapSensors.end();) {
            auto w = wanted.find(it->first);
            if (w != wanted.end() && *w->second == it->second) {
                ++it;
                continue;
            }
            withdraw(it->first, lock);
            it = m_mapSensors.erase(it);
        }
        for (const CMdnsSensor& sensor : sensors) {
            if (m_mapSensors.count(sensor.m_nIndex) == 0 && publish(sensor))
                m_mapSensors[sensor.m_nIndex] = sensor;
        }
    }

    void stop() override
    {
        std::unique_lock<std::mutex> lock(m_cMutex);
        if (m_bStopped)
            return;
        m_bStopped = true;
        for (auto& entry : m_mapSensors)
            withdraw(entry.first, lock);
        m_mapSensors.clear();
        // The system calls back once per withdrawal: the registrations live until then.
        m_cDone.wait_for(lock, STOP_WAIT, [this] { return pending() == 0; });
        if (pending() != 0)
            m_cLog.line("mdns: the system did not confirm every withdrawal");
    }

private:
    static VOID WINAPI onComplete(DWORD, PVOID context, PDNS_SERVICE_INSTANCE instance)
    {
        CRegistration& r = *static_cast<CRegistration*>(context);
        CWindowsPublisher& self = *r.m_pOwner;
        if (instance != nullptr)
            self.m_fFree(instance);
        std::lock_guard<std::mutex> guard(self.m_cMutex);
        r.m_bPending = false;
        self.m_cDone.notify_all();
    }

    std::size_t pending() const
    {
        std::size_t n = 0;
        for (auto& r : m_vecRegistrations)
            n += r->m_bPending ? 1 : 0;
        return n;
    }

    bool publish(const CMdnsSensor& sensor)
    {
        std::string name = mdnsInstanceName(sensor, m_strHost);
        std::string host = m_strBind != "0.0.0.0" ? m_strBind : m_strHost + ".local";
        IP4_ADDRESS address = 0;
        in_addr bound{};
        bool specific = m_strBind != "0.0.0.0" && inet_pton(AF_INET, m_strBind.c_str(), &bound) == 1;
        if (specific)
            address = bound.s_addr;
        std::wstring hostName = wide(m_strHost + ".local");
        bool any = false;
        for (const CMdnsService& service : mdnsServices(m_cPlan, sensor, host)) {
            std::wstring instance = wide(name + "." + service.m_strType + ".local");
            std::vector<std::wstring> keys, values;
            for (const std::string& txt : service.m_vecTxt) {
                std::size_t eq = txt.find('=');
                keys.push_back(wide(txt.substr(0, eq)));
                values.push_back(wide(eq == std::string::npos ? std::string() : txt.substr(eq + 1)));
            }
            std::vector<PCWSTR> k, v;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                k.push_back(keys[i].c_str());
                v.push_back(values[i].c_str());
            }
            std::unique_ptr<CRegistration> r(new CRegistration);
            r->m_pOwner = this;
            r->m_pInstance = m_fConstruct(instance.c_str(), hostName.c_str(), specific ? &address : nullptr, nullptr,
                                          static_cast<WORD>(service.m_nPort), 0, 0, static_cast<DWORD>(k.size()),
                                          k.data(), v.data());
            if (r->m_pInstance == nullptr)
                continue;
            r->m_cRequest.Version = DNS_QUERY_REQUEST_VERSION1;
            r->m_cRequest.InterfaceIndex = 0;
            r->m_cRequest.pServiceInstance = r->m_pInstance;
            r->m_cRequest.pRegisterCompletionCallback = onComplete;
            r->m_cRequest.pQueryContext = r.get();
            r->m_bPending = true;
            DWORD rc = m_fRegister(&r->m_cRequest, nullptr);
            if (rc != REQUEST_PENDING) {
                m_fFree(r->m_pInstance);
                if (!m_bFailureLogged)
                    m_cLog.line(
                        "mdns: the system refused to announce inst%u (error %lu); serving without announcements",
                        sensor.m_nIndex, static_cast<unsigned long>(rc));
                m_bFailureLogged = true;
                continue;
            }
            m_mapByIndex.emplace(sensor.m_nIndex, r.get());
            m_vecRegistrations.push_back(std::move(r));
            any = true;
        }
        if (any)
            m_cLog.line("mdns: inst%u announced as \"%s\"", sensor.m_nIndex, name.c_str());
        return any;
    }

    // With m_cMutex held (released while the system is called: its completion takes it).
    void withdraw(unsigned index, std::unique_lock<std::mutex>& lock)
    {
        auto range = m_mapByIndex.equal_range(index);
        std::vector<CRegistration*> list;
        for (auto it = range.first; it != range.second; ++it)
            list.push_back(it->second);
        m_mapByIndex.erase(range.first, range.second);
        for (CRegistration* r : list) {
            m_cDone.wait_for(lock, STOP_WAIT, [r] { return !r->m_bPending; });
            r->m_bPending = true;
            lock.unlock();
            DWORD rc = m_fDeregister(&r->m_cRequest, nullptr);
            lock.lock();
            if (rc != REQUEST_PENDING)
                r->m_bPending = false;
        }
        m_cLog.line("mdns: inst%u withdrawn", index);
    }

    const CMdnsPlan m_cPlan;
    const std::string m_strBind;
    CLanLog& m_cLog;
    std::string m_strHost;
    HMODULE m_hDll = nullptr;
    FConstruct m_fConstruct = nullptr;
    FRegister m_fRegister = nullptr;
    FDeregister m_fDeregister = nullptr;
    FFree m_fFree = nullptr;
    bool m_bAvailable = false;
    bool m_bFailureLogged = false;
    std::mutex m_cMutex; // guards what follows; taken by the system's completion callbacks
    std::condition_variable m_cDone;
    bool m_bStopped = false;
    std::map<unsigned, CMdnsSensor> m_mapSensors;
    std::multimap<unsigned, CRegistration*> m_mapByIndex;
    // Kept to the end: a completion may still come for a withdrawn registration.
    std::vector<std::unique_ptr<CRegistration>> m_vecRegistrations;
};

} // namespace

std::unique_ptr<CIMdnsPublisher> makeMdnsPublisher(const CMdnsPlan& plan, const std::string& bind, CLanLog& log)
{
    return std::unique_ptr<CIMdnsPublisher>(new CWindowsPublisher(plan, bind, log));
}

} // namespace LbPmxLan
