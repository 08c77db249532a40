// Address texts: the same socket-library calls on every platform, only their headers differ.
#include "tools/lan/transport/IpAddress.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

namespace LbPmxLan {

namespace {
constexpr std::size_t MAPPED_PREFIX_BYTES = 12; // ::ffff: before the IPv4 address
const std::uint8_t MAPPED_PREFIX[MAPPED_PREFIX_BYTES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
} // namespace

CIpAddress CIpAddress::ipv4(std::uint32_t hostOrder)
{
    CIpAddress a;
    for (int i = 0; i < 4; ++i)
        a.m_aBytes[MAPPED_PREFIX_BYTES + i] = static_cast<std::uint8_t>(hostOrder >> (24 - 8 * i));
    return a;
}

CIpAddress CIpAddress::ipv6(const std::uint8_t* bytes)
{
    CIpAddress a;
    std::memcpy(a.m_aBytes.data(), bytes, a.m_aBytes.size());
    a.m_bIpv6 = std::memcmp(bytes, MAPPED_PREFIX, MAPPED_PREFIX_BYTES) != 0;
    return a;
}

bool CIpAddress::parse(const std::string& text, CIpAddress& address)
{
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        address = ipv4(ntohl(v4.s_addr));
        return true;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        address = ipv6(reinterpret_cast<const std::uint8_t*>(&v6));
        return true;
    }
    return false;
}

std::uint32_t CIpAddress::ipv4Value() const
{
    if (m_bIpv6)
        return 0;
    std::uint32_t value = 0;
    for (std::size_t i = MAPPED_PREFIX_BYTES; i < m_aBytes.size(); ++i)
        value = (value << 8) | m_aBytes[i];
    return value;
}

bool CIpAddress::isUnspecified() const
{
    return m_bIpv6 ? m_aBytes == TBytes{} : ipv4Value() == 0;
}

bool CIpAddress::isLoopback() const
{
    static const TBytes LOOPBACK6 = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    return m_bIpv6 ? m_aBytes == LOOPBACK6 : (ipv4Value() >> 24) == 127;
}

bool CIpAddress::inNetwork(const CIpAddress& network, unsigned prefix) const
{
    if (m_bIpv6 != network.m_bIpv6 || prefix > bits())
        return false;
    // An IPv4 address and network compare in their mapped form, past the mapped prefix.
    unsigned bit = m_bIpv6 ? prefix : prefix + 8 * MAPPED_PREFIX_BYTES;
    std::size_t whole = bit / 8;
    if (std::memcmp(m_aBytes.data(), network.m_aBytes.data(), whole) != 0)
        return false;
    unsigned rest = bit % 8;
    if (rest == 0)
        return true;
    std::uint8_t mask = static_cast<std::uint8_t>(0xff00u >> rest);
    return ((m_aBytes[whole] ^ network.m_aBytes[whole]) & mask) == 0;
}

std::string CIpAddress::text() const
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (m_bIpv6) {
        in6_addr a;
        std::memcpy(&a, m_aBytes.data(), sizeof a);
        inet_ntop(AF_INET6, &a, text, sizeof text);
    } else {
        in_addr a;
        a.s_addr = htonl(ipv4Value());
        inet_ntop(AF_INET, &a, text, sizeof text);
    }
    return text;
}

std::string CIpAddress::urlHost() const
{
    return m_bIpv6 ? "[" + text() + "]" : text();
}

std::string urlHostText(const std::string& host)
{
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

std::string endpointsText(const std::vector<CIpAddress>& addresses, unsigned port)
{
    std::string text;
    for (const CIpAddress& address : addresses)
        text += (text.empty() ? "" : ", ") + address.urlHost() + ":" + std::to_string(port);
    return text;
}

} // namespace LbPmxLan
