// The gateway's DNS-SD announcements: every present sensor is announced with the services the
// gateway serves for it (see MdnsServices.h), through the platform's responder
// (MdnsPublisher.h). Fed by the core: update() after each look for sensors makes a sensor
// plugged in appear and one unplugged disappear; stop() withdraws everything. A sensor is
// announced once it has answered *IDN? (asked on the announcer's own thread, in a turn of its own as
// the web viewer's, and asked again at each update until it answers), so nothing here blocks
// serving. Off with `--no-mdns` (`mdns = no`), and when the gateway listens on a loopback
// address only (no one on the network could reach what would be announced).
#ifndef LBPMX_LAN_MDNSANNOUNCER_H
#define LBPMX_LAN_MDNSANNOUNCER_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/lan/mdns/MdnsPublisher.h"

namespace LbPmxLan {

class CGateway;
class CLanLog;
struct CLanConfig;

// The protocols announced for the gateway's settings; `hislipPort` is HiSLIP's port where it
// is served (0: not served).
CMdnsPlan mdnsPlanOf(const CLanConfig& config, unsigned hislipPort);
// Where the announcements go out, IPv4 ones (clients resolve the host's IPv4 address): "0.0.0.0"
// (every interface) when bound, else the first bound IPv4 address off this machine; "" (nothing
// announced) when the gateway listens on loopback or IPv6 addresses only.
std::string mdnsAddressOf(const CLanConfig& config);

class CMdnsAnnouncer {
public:
    CMdnsAnnouncer(CGateway& gateway, const CLanConfig& config, CLanLog& log, unsigned hislipPort);
    ~CMdnsAnnouncer(); // stops
    void start();
    // The sensor list may have changed: announce and withdraw accordingly (returns at once).
    void update();
    void stop();

private:
    void run();
    std::string identify(unsigned index);

    CGateway& m_cGateway;
    const CLanConfig& m_cConfig;
    CLanLog& m_cLog;
    CMdnsPlan m_cPlan;
    std::unique_ptr<CIMdnsPublisher> m_pPublisher;
    std::mutex m_cMutex;
    std::condition_variable m_cWake;
    bool m_bUpdate = false;               // guarded by m_cMutex
    bool m_bStop = false;                 // guarded by m_cMutex
    std::atomic<bool> m_bStopping{false}; // ends a wait for a sensor's answer
    std::thread m_cThread;
    // Worker thread only: *IDN? answers by serial, and the sensors that did not answer yet.
    std::map<std::string, std::string> m_mapIdn;
    std::map<unsigned, bool> m_mapSilentLogged;
};

} // namespace LbPmxLan

#endif
