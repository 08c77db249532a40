// The gateway's log: timestamped lines to stderr or a file, client text made safe to show, and
// budgets for lines a client can make the gateway repeat.
#ifndef LBPMX_LAN_LOG_H
#define LBPMX_LAN_LOG_H

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace LbPmxLan {

// Client text as it may appear in the log: printable ASCII as is, every other byte (and the
// backslash) as \xNN, cut after LOG_TEXT_LIMIT bytes with "... (N bytes)".
constexpr std::size_t LOG_TEXT_LIMIT = 200;
std::string logText(const char* data, std::size_t size);
inline std::string logText(const std::string& text)
{
    return logText(text.data(), text.size());
}

// Lines of one kind that a client can cause again and again (per connection, per link, per
// listener): at most LOG_BURST of them per LOG_WINDOW; the first one beyond says that more are
// suppressed, and the next one after the window counts them. Guarded by the log's mutex.
constexpr unsigned LOG_BURST = 10;
constexpr std::chrono::seconds LOG_WINDOW{10};
struct CLogBudget {
    std::chrono::steady_clock::time_point m_tWindow{};
    unsigned m_nLines = 0;
    unsigned long m_nSuppressed = 0;
};

// Timestamped log lines to stderr or a file; safe from any thread.
class CLanLog {
public:
    bool open(const std::string& destination);
    ~CLanLog();
    void line(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // A line of a kind a client can repeat, kept within `budget`.
    void limited(CLogBudget& budget, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

private:
    // With m_cMutex held.
    void write(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void writeV(const char* format, std::va_list args)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 0)))
#endif
        ;
    std::mutex m_cMutex;
    std::FILE* m_pFile = stderr;
};

} // namespace LbPmxLan

#endif
