// A build without a DNS-SD responder library (Linux without libavahi-client-dev): the gateway
// says so once and serves as before.
#include "tools/lan/mdns/MdnsPublisher.h"

#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

namespace {

class CNoPublisher : public CIMdnsPublisher {
public:
    void announce(const std::vector<CMdnsSensor>&) override { }
    void stop() override { }
};

} // namespace

std::unique_ptr<CIMdnsPublisher> makeMdnsPublisher(const CMdnsPlan&, const std::string&, CLanLog& log)
{
    log.line("mdns: not part of this build (no libavahi-client); serving without announcements");
    return std::unique_ptr<CIMdnsPublisher>(new CNoPublisher);
}

} // namespace LbPmxLan
