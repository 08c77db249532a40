#include "tools/lan/transport/AllowList.h"

#include <cstdlib>
#include <sstream>

namespace LbPmxLan {

namespace {

// The bits of the IPv4-mapped prefix (::ffff:0:0/96) before an IPv4 address.
constexpr unsigned MAPPED_PREFIX_BITS = CIpAddress::IPV6_BITS - CIpAddress::IPV4_BITS;

bool parsePrefixLength(const std::string& text, unsigned& out)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

} // namespace

bool CAllowList::add(const std::string& text)
{
    std::string list = text;
    for (char& ch : list) {
        if (ch == ',')
            ch = ' ';
    }
    std::vector<CNetwork> added;
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
        std::size_t slash = word.find('/');
        const std::string addressText = word.substr(0, slash);
        CIpAddress address;
        if (!CIpAddress::parse(addressText, address))
            return false;
        unsigned prefix = address.bits();
        if (slash != std::string::npos) {
            if (!parsePrefixLength(word.substr(slash + 1), prefix))
                return false;
            // A mapped network (::ffff:10.0.0.0/104) is the IPv4 network it maps, as its clients are.
            if (!address.isIpv6() && addressText.find(':') != std::string::npos) {
                if (prefix < MAPPED_PREFIX_BITS)
                    return false;
                prefix -= MAPPED_PREFIX_BITS;
            }
            if (prefix > address.bits())
                return false;
        }
        added.push_back(CNetwork{address, prefix});
    }
    m_vecNetworks.insert(m_vecNetworks.end(), added.begin(), added.end());
    return true;
}

bool CAllowList::allows(const CIpAddress& client) const
{
    if (m_vecNetworks.empty()) {
        return true;
    }
    for (const CNetwork& n : m_vecNetworks) {
        if (client.inNetwork(n.m_cAddress, n.m_nPrefix)) {
            return true;
        }
    }
    return false;
}

} // namespace LbPmxLan
