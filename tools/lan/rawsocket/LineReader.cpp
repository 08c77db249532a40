#include "tools/lan/rawsocket/LineReader.h"

#include <cstring>

namespace LbPmxLan {

namespace {
constexpr std::size_t KEPT_CAPACITY = 8192;
} // namespace

CLineReader::EResult CLineReader::next(std::string& line)
{
    std::size_t end = m_strBuffer.find('\n');
    std::size_t length = end == std::string::npos ? m_strBuffer.size() : end;
    if (std::memchr(m_strBuffer.data(), '\0', length) != nullptr || length > MAX_LINE) {
        m_strBuffer.clear();
        return RESULT_MALFORMED;
    }
    if (end == std::string::npos) {
        return RESULT_NEED_MORE;
    }
    line.assign(m_strBuffer, 0, end);
    m_strBuffer.erase(0, end + 1);
    if (m_strBuffer.empty() && m_strBuffer.capacity() > KEPT_CAPACITY)
        std::string().swap(m_strBuffer); // a long line leaves no large buffer behind
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return RESULT_LINE;
}

} // namespace LbPmxLan
