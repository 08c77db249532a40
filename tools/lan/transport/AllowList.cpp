#include "tools/lan/transport/AllowList.h"

#include <cstdlib>
#include <sstream>

#include "tools/lan/transport/Socket.h"

namespace LbPmxLan {

namespace {

bool parsePrefixLength(const std::string& text, unsigned& out)
{
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return out <= 32;
}

} // namespace

bool CAllowList::add(const std::string& text)
{
    std::string list = text;
    for (char& ch : list) {
        if (ch == ',')
            ch = ' ';
    }
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
        std::size_t slash = word.find('/');
        unsigned bits = 32;
        if (slash != std::string::npos && !parsePrefixLength(word.substr(slash + 1), bits)) {
            return false;
        }
        std::uint32_t address;
        if (!parseIpv4(word.substr(0, slash), address)) {
            return false;
        }
        std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
        m_vecNetworks.push_back(CNetwork{address & mask, mask});
    }
    return true;
}

bool CAllowList::allows(std::uint32_t address) const
{
    if (m_vecNetworks.empty()) {
        return true;
    }
    for (const CNetwork& n : m_vecNetworks) {
        if ((address & n.m_nMask) == n.m_nAddress) {
            return true;
        }
    }
    return false;
}

} // namespace LbPmxLan
