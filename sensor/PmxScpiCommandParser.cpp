#include "sensor/PmxScpiCommandParser.h"

#include <string_view>

namespace LbPmxVisa {

namespace {

char toLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int compareIgnoringCase(std::string_view left, std::string_view right)
{
    const std::string_view::size_type length = left.size() < right.size() ? left.size() : right.size();
    for (std::string_view::size_type i = 0; i < length; ++i) {
        const unsigned char l = static_cast<unsigned char>(toLower(left[i]));
        const unsigned char r = static_cast<unsigned char>(toLower(right[i]));
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}

// compareIgnoringCase of the mnemonic's short form (its upper-case letters) with the input,
// without building the short form.
int compareShortForm(std::string_view mnemonic, std::string_view input)
{
    std::string_view::size_type j = 0;
    for (char c : mnemonic) {
        if (c < 'A' || c > 'Z') {
            continue;
        }
        if (j == input.size()) {
            return 1;
        }
        const unsigned char l = static_cast<unsigned char>(toLower(c));
        const unsigned char r = static_cast<unsigned char>(toLower(input[j]));
        if (l != r) {
            return l < r ? -1 : 1;
        }
        ++j;
    }
    return j == input.size() ? 0 : -1;
}

// The mnemonics of a header one by one, as views into it: enclosing double quotes and one
// trailing "?" are dropped, the rest is split at ":" as a stream is read field by field: a ":"
// at the start or beside another yields an empty mnemonic, one at the end ends the last
// mnemonic and adds none (so "fetch:?" is "FETCh?"); an empty header has no mnemonics at all.
class CMnemonics {
public:
    explicit CMnemonics(std::string_view header) : m_sText(header)
    {
        if (m_sText.size() >= 2 && m_sText.front() == '"' && m_sText.back() == '"') {
            m_sText = m_sText.substr(1, m_sText.size() - 2);
        }
        if (!m_sText.empty() && m_sText.back() == '?') {
            m_sText.remove_suffix(1);
        }
        m_bDone = m_sText.empty();
    }
    bool next(std::string_view& mnemonic)
    {
        if (m_bDone) {
            return false;
        }
        const std::string_view::size_type colon = m_sText.find(':', m_nBegin);
        if (colon == std::string_view::npos) {
            mnemonic = m_sText.substr(m_nBegin);
            m_bDone = true;
        } else {
            mnemonic = m_sText.substr(m_nBegin, colon - m_nBegin);
            m_nBegin = colon + 1;
            m_bDone = m_nBegin == m_sText.size();
        }
        return true;
    }

private:
    std::string_view m_sText;
    std::string_view::size_type m_nBegin = 0;
    bool m_bDone = false;
};

bool endsWithQuery(std::string_view text)
{
    return !text.empty() && text.back() == '?';
}

// scpiCompare on string views. Runs on every written command: it allocates nothing.
int compareHeader(std::string_view pattern, std::string_view input)
{
    if (endsWithQuery(pattern) && !endsWithQuery(input)) {
        return 1;
    }
    CMnemonics patternMnemonics(pattern);
    CMnemonics inputMnemonics(input);
    std::string_view p;
    std::string_view in;
    bool morePattern = patternMnemonics.next(p);
    bool moreInput = inputMnemonics.next(in);
    for (; morePattern && moreInput; morePattern = patternMnemonics.next(p), moreInput = inputMnemonics.next(in)) {
        if (compareIgnoringCase(p, in) != 0) {
            const int result = compareShortForm(p, in);
            if (result != 0) {
                return result;
            }
        }
    }
    if (morePattern) {
        return 1;
    }
    if (moreInput) {
        return -1;
    }
    return 0;
}

// A header as the sensor reads it, as a C string: a zero byte ends it (a C program that writes
// sizeof of its literal sends one), so the locally answered queries are those the sensor would see.
std::string_view cString(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

// Trailing line ends and blanks do not change what a command is: clients end commands with
// "\r\n" as readily as with "\n", and the format tests ignore them already.
std::string_view trimEnd(std::string_view text)
{
    const std::string_view::size_type end = text.find_last_not_of(" \r\t");
    return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

const char* const c_szSystemErrorQuery = "SYSTem:ERRor?";
const char* const c_szOperationConditionQuery = "STATus:OPERation:CONDition?";
const char* const c_szFormatAscii = "format ascii";
const char* const c_szFormatReal32 = "format real,32";

} // namespace

int scpiCompare(const char* pattern, const char* input)
{
    if (pattern == input) {
        return 0;
    }
    if (pattern == nullptr) {
        return -1;
    }
    if (input == nullptr) {
        return 1;
    }
    return compareHeader(pattern, input);
}

bool isHeaderForm(std::string_view pattern, std::string_view input)
{
    // Every form of a pattern that starts with an upper-case letter (the first of its short
    // form) starts with that letter in either case, unless it is quoted: most commands are told
    // apart by their first character alone.
    const bool letterFirst = !pattern.empty() && pattern.front() >= 'A' && pattern.front() <= 'Z';
    if (letterFirst && !input.empty() && input.front() != '"' && toLower(input.front()) != toLower(pattern.front())) {
        return false;
    }
    return compareHeader(pattern, input) == 0;
}

CPmxScpiCommandParser& CPmxScpiCommandParser::getInstance()
{
    static CPmxScpiCommandParser s_cParser;
    return s_cParser;
}

CPmxScpiCommandParser::ECommandType CPmxScpiCommandParser::parse(const std::string& command) const
{
    std::string_view text(command);
    text = trimEnd(text.substr(0, text.find('\n')));
    const std::string_view header = trimEnd(cString(text));
    if (!header.empty() && isHeaderForm(c_szSystemErrorQuery, header)) {
        return COMMAND_SYSTEM_ERROR_QUERY;
    }
    if (!header.empty() && isHeaderForm(c_szOperationConditionQuery, header)) {
        return COMMAND_OPERATION_CONDITION_QUERY;
    }
    // Both format commands start with "format" after blanks; anything else is not normalized.
    const std::string_view::size_type first = text.find_first_not_of(" \r\n\t");
    if (first == std::string_view::npos || text.compare(first, 6, "format") != 0) {
        return COMMAND_OTHER;
    }
    const std::string copy(text);
    if (isFormatAscii(copy)) {
        return COMMAND_FORMAT_ASCII;
    }
    if (isFormatReal32(copy)) {
        return COMMAND_FORMAT_REAL32;
    }
    return COMMAND_OTHER;
}

bool CPmxScpiCommandParser::isSystemErrorQuery(const std::string& text) const
{
    return !text.empty() && isHeaderForm(c_szSystemErrorQuery, cString(text));
}

bool CPmxScpiCommandParser::isOperationConditionQuery(const std::string& text) const
{
    return !text.empty() && isHeaderForm(c_szOperationConditionQuery, cString(text));
}

bool CPmxScpiCommandParser::isFormatAscii(const std::string& text) const
{
    return !text.empty() && normalize(text) == c_szFormatAscii;
}

bool CPmxScpiCommandParser::isFormatReal32(const std::string& text) const
{
    return !text.empty() && normalize(text) == c_szFormatReal32;
}

std::string CPmxScpiCommandParser::normalize(const std::string& text) const
{
    static const char* const trimmed = " \r\n\t";
    const std::string::size_type first = text.find_first_not_of(trimmed);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = text.find_last_not_of(trimmed);

    // One pass per rule; each pass leaves nothing the same rule would match again.
    std::string single;
    for (std::string::size_type i = first; i <= last; ++i) {
        if (text[i] != ' ' || single.empty() || single[single.size() - 1] != ' ') {
            single += text[i];
        }
    }
    std::string noBlankBeforeComma;
    for (std::string::size_type i = 0; i < single.size(); ++i) {
        if (!(single[i] == ' ' && i + 1 < single.size() && single[i + 1] == ',')) {
            noBlankBeforeComma += single[i];
        }
    }
    std::string result;
    for (char c : noBlankBeforeComma) {
        if (!(c == ' ' && !result.empty() && result[result.size() - 1] == ',')) {
            result += c;
        }
    }
    return result;
}

} // namespace LbPmxVisa
