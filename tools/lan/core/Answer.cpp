#include "tools/lan/core/Answer.h"

#include <cctype>

namespace LbPmxLan {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string upper(const char* data, std::size_t size)
{
    std::string text(data, size);
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Whether one message unit (no ';' outside quotes, no '?' outside quotes) starts a measurement.
bool startsMeasurement(const char* data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && isBlank(data[at]))
        ++at;
    if (at < size && data[at] == ':')
        ++at;
    std::size_t end = at;
    while (end < size && !isBlank(data[end]))
        ++end;
    std::string header = upper(data + at, end - at);
    if (header == "*TRG")
        return true;
    std::size_t colon = header.find(':');
    std::string first = header.substr(0, colon);
    if (first != "INIT" && first != "INITIATE")
        return false;
    if (colon == std::string::npos)
        return true;
    std::string rest = header.substr(colon + 1);
    return rest == "IMM" || rest == "IMMEDIATE"; // INIT:CONT only switches continuous measuring
}

} // namespace

EAnswer answerOf(const char* data, std::size_t size)
{
    bool later = false;
    std::size_t unit = 0; // where the current message unit starts
    char quote = 0;
    for (std::size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0; // a doubled quote inside a string closes and opens again: same result
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '?') {
            return EAnswer::Now;
        } else if (c == '#' && i + 1 < size && data[i + 1] >= '1' && data[i + 1] <= '9') {
            // A definite-length arbitrary block: #<digits><length><bytes>, skipped whole.
            std::size_t digits = static_cast<std::size_t>(data[i + 1] - '0');
            std::size_t length = 0;
            std::size_t at = i + 2;
            for (; at < size && at < i + 2 + digits && std::isdigit(static_cast<unsigned char>(data[at])); ++at)
                length = length * 10 + static_cast<std::size_t>(data[at] - '0');
            i = length > size - at ? size : at + length - 1;
        } else if (c == '#' && i + 1 < size && data[i + 1] == '0') {
            break; // an indefinite-length block: the rest of the message is data
        } else if (c == ';') {
            later = later || startsMeasurement(data + unit, i - unit);
            unit = i + 1;
        }
    }
    if (quote == 0)
        later = later || startsMeasurement(data + unit, size - unit);
    return later ? EAnswer::Later : EAnswer::None;
}

} // namespace LbPmxLan
