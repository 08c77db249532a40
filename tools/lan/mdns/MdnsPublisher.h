// The system's DNS-SD responder as the announcer uses it: one implementation per platform, chosen
// by CMake (Avahi through libavahi-client on Linux, the DNS-SD API of Windows 10 and later, or
// none). A publisher never blocks its caller: it announces on a thread of its own or through
// calls that return at once, and when no responder is there it logs one line and waits for one.
#ifndef LBPMX_LAN_MDNSPUBLISHER_H
#define LBPMX_LAN_MDNSPUBLISHER_H

#include <memory>
#include <string>
#include <vector>

#include "tools/lan/mdns/MdnsServices.h"

namespace LbPmxLan {

class CLanLog;

class CIMdnsPublisher {
public:
    virtual ~CIMdnsPublisher() = default;
    // The sensors to announce from now on; the services of any sensor left out are withdrawn.
    virtual void announce(const std::vector<CMdnsSensor>& sensors) = 0;
    // Withdraws every service (goodbye packets go out) and ends the publisher's work, waiting
    // at most a few seconds for a responder that does not answer.
    virtual void stop() = 0;
};

// `bind` is the gateway's listening address: services are announced on the interface that has
// it (on every interface for 0.0.0.0), and resource strings name it (or the host name).
std::unique_ptr<CIMdnsPublisher> makeMdnsPublisher(const CMdnsPlan& plan, const std::string& bind, CLanLog& log);

} // namespace LbPmxLan

#endif
