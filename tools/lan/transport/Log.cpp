#include "tools/lan/transport/Log.h"

#include <ctime>

namespace LbPmxLan {

bool CLanLog::open(const std::string& destination)
{
    if (destination == "stderr") {
        return true;
    }
    std::FILE* f = std::fopen(destination.c_str(), "a");
    if (f == nullptr) {
        return false;
    }
    m_pFile = f;
    return true;
}

CLanLog::~CLanLog()
{
    if (m_pFile != stderr) {
        std::fclose(m_pFile);
    }
}

std::string logText(const char* data, std::size_t size)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    std::size_t shown = size > LOG_TEXT_LIMIT ? LOG_TEXT_LIMIT : size;
    for (std::size_t i = 0; i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += HEX[c >> 4];
            text += HEX[c & 0x0F];
        }
    }
    if (shown < size)
        text += "... (" + std::to_string(size) + " bytes)";
    return text;
}

void CLanLog::line(const char* format, ...)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    va_list args;
    va_start(args, format);
    writeV(format, args);
    va_end(args);
}

void CLanLog::limited(CLogBudget& budget, const char* format, ...)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    auto now = std::chrono::steady_clock::now();
    if (now - budget.m_tWindow >= LOG_WINDOW) {
        if (budget.m_nSuppressed != 0)
            write("(%lu more lines like the next were suppressed)", budget.m_nSuppressed);
        budget.m_tWindow = now;
        budget.m_nLines = 0;
        budget.m_nSuppressed = 0;
    }
    if (budget.m_nLines >= LOG_BURST) {
        if (budget.m_nSuppressed++ == 0)
            write("... more lines like the last are suppressed for up to %lld s",
                  static_cast<long long>(LOG_WINDOW.count()));
        return;
    }
    ++budget.m_nLines;
    va_list args;
    va_start(args, format);
    writeV(format, args);
    va_end(args);
}

void CLanLog::write(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeV(format, args);
    va_end(args);
}

void CLanLog::writeV(const char* format, std::va_list args)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm;
#if defined(_WIN32)
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(m_pFile, "%s lbpmx-lan: ", stamp);
    std::vfprintf(m_pFile, format, args);
    std::fputc('\n', m_pFile);
    std::fflush(m_pFile);
}

} // namespace LbPmxLan
