// A client's or a listener's IP address, IPv4 or IPv6, as a value: parsed from and printed in
// the usual texts ("192.0.2.1", "::1"), compared and ordered (a map key), and matched against a
// network prefix. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is the IPv4 address it maps, so a
// client counts, matches and prints the same whichever socket family it came in on.
#ifndef LBPMX_LAN_IPADDRESS_H
#define LBPMX_LAN_IPADDRESS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace LbPmxLan {

constexpr std::uint32_t IPV4_LOOPBACK = 0x7F000001; // 127.0.0.1, host order

class CIpAddress {
public:
    typedef std::array<std::uint8_t, 16> TBytes;
    static constexpr unsigned IPV4_BITS = 32;
    static constexpr unsigned IPV6_BITS = 128;

    CIpAddress() = default; // 0.0.0.0
    static CIpAddress ipv4(std::uint32_t hostOrder);
    // Network order, as in a socket address; a mapped IPv4 address becomes that IPv4 address.
    static CIpAddress ipv6(const std::uint8_t* bytes);
    // Dotted IPv4 or IPv6 text without brackets, port or zone; false when it is none of these.
    static bool parse(const std::string& text, CIpAddress& address);

    bool isIpv6() const { return m_bIpv6; }
    unsigned bits() const { return m_bIpv6 ? IPV6_BITS : IPV4_BITS; }
    std::uint32_t ipv4Value() const; // host order; 0 for an IPv6 address
    // The 16 bytes of an IPv6 address, network order (an IPv4 address: its mapped form).
    const TBytes& bytes() const { return m_aBytes; }
    bool isUnspecified() const; // 0.0.0.0 or ::
    bool isLoopback() const;    // 127.0.0.0/8 or ::1
    // Whether the first `prefix` bits equal those of `network`, of the same family.
    bool inNetwork(const CIpAddress& network, unsigned prefix) const;

    std::string text() const;    // "192.0.2.1", "::1"
    std::string urlHost() const; // as a host in URLs and VISA resource strings: "[::1]"

    bool operator==(const CIpAddress& other) const { return m_bIpv6 == other.m_bIpv6 && m_aBytes == other.m_aBytes; }
    bool operator!=(const CIpAddress& other) const { return !(*this == other); }
    bool operator<(const CIpAddress& other) const
    {
        return m_bIpv6 != other.m_bIpv6 ? other.m_bIpv6 : m_aBytes < other.m_aBytes;
    }

private:
    TBytes m_aBytes = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}};
    bool m_bIpv6 = false;
};

// A host name or address text as a URL host: an IPv6 address in brackets, others as they are.
std::string urlHostText(const std::string& host);
// Where a listener listens, for log lines: "127.0.0.1:4880, [::1]:4880".
std::string endpointsText(const std::vector<CIpAddress>& addresses, unsigned port);

} // namespace LbPmxLan

#endif
