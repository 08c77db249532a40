#include "tools/lan/core/Idn.h"

namespace LbPmxLan {

std::string idnField(const std::string& idn, int field)
{
    std::size_t at = 0;
    for (int i = 0; i < field; ++i) {
        at = idn.find(',', at);
        if (at == std::string::npos)
            return std::string();
        ++at;
    }
    std::size_t end = idn.find(',', at);
    return idn.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace LbPmxLan
