// Settings of the gateway: built-in defaults, then a small config file, then command-line
// flags (each later source wins). Also the allow-list of client networks and the log.
#ifndef LBPMX_LAN_CONFIG_H
#define LBPMX_LAN_CONFIG_H

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace LbPmxLan {

// IPv4 networks a client address must fall into; empty allows every client.
class CAllowList {
public:
    // "a.b.c.d" or "a.b.c.d/len", separated by commas or blanks. False on a malformed entry.
    bool add(const std::string& text);
    bool allows(std::uint32_t hostOrderAddress) const;
    bool empty() const { return m_vecNetworks.empty(); }

private:
    struct CNetwork {
        std::uint32_t m_nAddress;
        std::uint32_t m_nMask;
    };
    std::vector<CNetwork> m_vecNetworks;
};

// Default limits of open connections: every listener together, and one client address.
constexpr unsigned DEFAULT_MAX_CONNECTIONS = 128;
constexpr unsigned DEFAULT_MAX_CLIENT_CONNECTIONS = 32;

struct CLanConfig {
    std::string m_strBind = "127.0.0.1";
    CAllowList m_cAllow;
    unsigned m_nMaxLinks = 16; // per sensor, VXI-11 links and socket connections together
    unsigned m_nMaxConnections = DEFAULT_MAX_CONNECTIONS;
    unsigned m_nMaxClientConnections = DEFAULT_MAX_CLIENT_CONNECTIONS;
    unsigned m_nIdleSeconds = 600;   // a connection silent this long is closed; 0 = never
    std::string m_strLog = "stderr"; // "stderr" or a file the log lines are appended to
    unsigned m_nSocketPort = 5025;   // raw socket of sensor N listens on this + N
    unsigned m_nVxi11Port = 0;       // core channel; 0 = any free port, announced by rpcbind
    bool m_bVxi11 = true;
    bool m_bRegister = true; // register the core channel with the local rpcbind
    bool m_bList = false;    // print the device names and serials, then exit
    bool m_bVersion = false; // --version: print the version, then exit
    // A --config file that does not exist (the defaults stand), named in the log.
    std::string m_strMissingConfig;
    unsigned m_nHttpPort = 8080; // web pages and JSON API; 0 = off
    bool m_bHttpControl = false; // settings may be changed over HTTP (POST)
};

// Parses argv (and the file named by --config, if it exists). False with a message in `error`
// on a bad flag, value or file; `help` set when --help was given.
bool parseConfig(int argc, char** argv, CLanConfig& config, std::string& error, bool& help);

// One "key = value" line of the config file ('#' starts a comment); false on a bad line.
bool applyConfigLine(const std::string& line, CLanConfig& config, std::string& error);

extern const char* const USAGE;
extern const char* const VERSION_TEXT; // "lbpmx-lan <version>\n", for --version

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
