#include "tools/lan/mdns/MdnsAnnouncer.h"

#include <vector>

#include "tools/lan/core/Config.h"
#include "tools/lan/core/Gateway.h"
#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

namespace {

// How long *IDN? may take, the sensor's turn included: the next update asks again.
constexpr unsigned long IDN_TIMEOUT_MS = 3000;
constexpr std::size_t IDN_MAX = 1024;

} // namespace

CMdnsPlan mdnsPlanOf(const CLanConfig& config, unsigned hislipPort)
{
    CMdnsPlan plan;
    plan.m_nHttpPort = config.m_nHttpPort;
    plan.m_nSocketPort = config.m_nSocketPort;
#if defined(LBPMX_LAN_VXI11)
    // Clients find the VXI-11 core channel through rpcbind only: unregistered, it is not announced.
    plan.m_bVxi11 = config.m_bVxi11 && config.m_bRegister;
#endif
    plan.m_nHislipPort = hislipPort;
    return plan;
}

std::string mdnsAddressOf(const CLanConfig& config)
{
    std::string announced;
    for (const CIpAddress& address : config.m_vecBind) {
        if (address.isIpv6() || address.isLoopback())
            continue;
        if (address.isUnspecified())
            return address.text();
        if (announced.empty())
            announced = address.text();
    }
    return announced;
}

CMdnsAnnouncer::CMdnsAnnouncer(CGateway& gateway, const CLanConfig& config, CLanLog& log, unsigned hislipPort)
    : m_cGateway(gateway), m_cConfig(config), m_cLog(log), m_cPlan(mdnsPlanOf(config, hislipPort))
{
}

CMdnsAnnouncer::~CMdnsAnnouncer()
{
    stop();
}

void CMdnsAnnouncer::start()
{
    if (!m_cConfig.m_bMdns)
        return;
    const std::string announced = mdnsAddressOf(m_cConfig);
    if (announced.empty()) {
        bool loopback = true;
        for (const CIpAddress& address : m_cConfig.m_vecBind)
            loopback = loopback && address.isLoopback();
        m_cLog.line(loopback ? "mdns: not announced, the gateway listens on %s only (set bind to announce)"
                             : "mdns: not announced, the gateway listens on %s only (announcements are IPv4 ones)",
                    bindText(m_cConfig).c_str());
        return;
    }
    m_pPublisher = makeMdnsPublisher(m_cPlan, announced, m_cLog);
    m_bUpdate = true;
    m_cThread = std::thread([this] { run(); });
}

void CMdnsAnnouncer::update()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_bUpdate = true;
    m_cWake.notify_all();
}

void CMdnsAnnouncer::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        m_bStop = true;
        m_bStopping = true;
        m_cWake.notify_all();
    }
    if (m_cThread.joinable())
        m_cThread.join();
    if (m_pPublisher) {
        m_pPublisher->stop();
        m_pPublisher.reset();
    }
}

void CMdnsAnnouncer::run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_cMutex);
            m_cWake.wait(lock, [this] { return m_bUpdate || m_bStop; });
            if (m_bStop)
                return;
            m_bUpdate = false;
        }
        std::vector<CMdnsSensor> present;
        for (const CSensor& sensor : m_cGateway.sensors()) {
            if (!sensor.m_bPresent)
                continue;
            auto known = m_mapIdn.find(sensor.m_strSerial);
            if (known == m_mapIdn.end()) {
                std::string idn = identify(sensor.m_nIndex);
                if (idn.empty()) {
                    if (!m_mapSilentLogged[sensor.m_nIndex])
                        m_cLog.line("mdns: inst%u did not answer *IDN?; announced once it does", sensor.m_nIndex);
                    m_mapSilentLogged[sensor.m_nIndex] = true;
                    continue;
                }
                known = m_mapIdn.emplace(sensor.m_strSerial, idn).first;
            }
            CMdnsSensor entry;
            entry.m_nIndex = sensor.m_nIndex;
            entry.m_strSerial = sensor.m_strSerial;
            entry.m_strIdn = known->second;
            present.push_back(entry);
        }
        if (m_bStopping)
            return;
        m_pPublisher->announce(present);
    }
}

std::string CMdnsAnnouncer::identify(unsigned index)
{
    long error = VXI11_OK;
    std::unique_ptr<CLink> link = m_cGateway.open("inst" + std::to_string(index), error);
    if (!link)
        return std::string();
    link->setGone([this] { return m_bStopping.load(); });
    std::string idn;
    // A turn like every client's: never while another client awaits an answer.
    if (link->beginTurn(IDN_TIMEOUT_MS) != VXI11_OK)
        return std::string();
    static const char query[] = "*IDN?\n";
    unsigned long written = 0;
    if (link->write(query, sizeof query - 1, IDN_TIMEOUT_MS, 0, false, written) == VXI11_OK) {
        std::string piece;
        long reason = 0;
        do {
            if (link->read(
                    IDN_MAX, IDN_TIMEOUT_MS, 0, false, -1, [this] { return m_bStopping.load(); }, piece, reason) !=
                VXI11_OK) {
                idn.clear();
                break;
            }
            idn += piece;
        } while ((reason & VXI11_REASON_END) == 0 && idn.size() < IDN_MAX);
    }
    link->endTurn();
    while (!idn.empty() && (idn.back() == '\n' || idn.back() == '\r'))
        idn.pop_back();
    return idn;
}

} // namespace LbPmxLan
