// The networks a listener accepts clients from.
#ifndef LBPMX_LAN_ALLOWLIST_H
#define LBPMX_LAN_ALLOWLIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace LbPmxLan {

// IPv4 networks a client address must fall into; empty allows every client.
class CAllowList {
public:
    // "a.b.c.d" or "a.b.c.d/len", separated by commas or blanks. False on a malformed entry.
    bool add(const std::string& text);
    bool allows(std::uint32_t hostOrderAddress) const;
    bool empty() const { return m_vecNetworks.empty(); }

private:
    struct CNetwork {
        std::uint32_t m_nAddress;
        std::uint32_t m_nMask;
    };
    std::vector<CNetwork> m_vecNetworks;
};

// Default limits of open connections: every listener together, and one client address.
constexpr unsigned DEFAULT_MAX_CONNECTIONS = 128;
constexpr unsigned DEFAULT_MAX_CLIENT_CONNECTIONS = 32;

} // namespace LbPmxLan

#endif
