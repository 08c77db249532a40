// The networks a listener accepts clients from.
#ifndef LBPMX_LAN_ALLOWLIST_H
#define LBPMX_LAN_ALLOWLIST_H

#include <string>
#include <vector>

#include "tools/lan/transport/IpAddress.h"

namespace LbPmxLan {

// Networks a client address must fall into, IPv4 and IPv6; empty allows every client.
class CAllowList {
public:
    // Addresses ("192.0.2.7", "::1") or networks ("10.0.0.0/8", "fd00::/8"), separated by
    // commas or blanks. False on a malformed entry (then none of `text` is added).
    bool add(const std::string& text);
    bool allows(const CIpAddress& client) const;
    bool empty() const { return m_vecNetworks.empty(); }

private:
    struct CNetwork {
        CIpAddress m_cAddress;
        unsigned m_nPrefix;
    };
    std::vector<CNetwork> m_vecNetworks;
};

// Default limits of open connections: every listener together, and one client address.
constexpr unsigned DEFAULT_MAX_CONNECTIONS = 128;
constexpr unsigned DEFAULT_MAX_CLIENT_CONNECTIONS = 32;

} // namespace LbPmxLan

#endif
