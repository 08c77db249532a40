// Settings of the gateway: built-in defaults, then a small config file, then command-line
// flags (each later source wins).
#ifndef LBPMX_LAN_CONFIG_H
#define LBPMX_LAN_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lan/transport/AllowList.h"

namespace LbPmxLan {

constexpr unsigned HISLIP_DEFAULT_PORT = 4880; // the port VISA assumes for HiSLIP

// "TCPIP::host::hislipN::INSTR" of sensor instN, with ",port" only when `port` is not the one VISA
// assumes; `host` as it stands in a resource string (an IPv6 address in brackets).
std::string hislipResource(const std::string& host, unsigned index, unsigned port);

struct CLanConfig {
    // The addresses every listener serves (--bind, comma-separated), none twice.
    std::vector<CIpAddress> m_vecBind = {CIpAddress::ipv4(IPV4_LOOPBACK)};
    CAllowList m_cAllow;
    unsigned m_nMaxLinks = 16; // per sensor, VXI-11 links and socket connections together
    unsigned m_nMaxConnections = DEFAULT_MAX_CONNECTIONS;
    unsigned m_nMaxClientConnections = DEFAULT_MAX_CLIENT_CONNECTIONS;
    unsigned m_nIdleSeconds = 600;   // a connection silent this long is closed; 0 = never
    std::string m_strLog = "stderr"; // "stderr" or a file the log lines are appended to
    unsigned m_nSocketPort = 5025;   // raw socket of sensor N listens on this + N
    unsigned m_nVxi11Port = 0;       // core channel; 0 = any free port, announced by rpcbind
    bool m_bVxi11 = true;
    unsigned m_nHislipPort = HISLIP_DEFAULT_PORT; // HiSLIP server; 0 = off
    bool m_bRegister = true;                      // register the core channel with the local rpcbind
    bool m_bList = false;                         // print the device names and serials, then exit
    bool m_bVersion = false;                      // --version: print the version, then exit
    // A --config file that does not exist (the defaults stand), named in the log.
    std::string m_strMissingConfig;
    unsigned m_nHttpPort = 8080; // web pages and JSON API; 0 = off
    bool m_bHttpControl = false; // settings may be changed over HTTP (POST)
    bool m_bMdns = true;         // announce the sensors by mDNS/DNS-SD (--no-mdns, mdns = no)
    // Sensors whose readings are taken without an open page (for /metrics): empty = none, else
    // "all" or a comma-separated list of instN; every m_nMonitorIntervalMs.
    std::string m_strMonitor;
    unsigned m_nMonitorIntervalMs = 1000;
};

// Parses argv (and the file named by --config, if it exists). False with a message in `error`
// on a bad flag, value or file; `help` set when --help was given.
bool parseConfig(int argc, char** argv, CLanConfig& config, std::string& error, bool& help);

// One "key = value" line of the config file ('#' starts a comment); false on a bad line.
bool applyConfigLine(const std::string& line, CLanConfig& config, std::string& error);

// The first bound address that serves every client (0.0.0.0 or ::), if any; else the first.
const CIpAddress& mainBindAddress(const CLanConfig& config);
// The bound addresses as --bind takes them: "127.0.0.1,::1".
std::string bindText(const CLanConfig& config);

// Whether `monitor` (a CLanConfig::m_strMonitor) names sensor instN.
bool monitors(const std::string& monitor, unsigned index);

extern const char* const USAGE;
extern const char* const VERSION_TEXT; // "lbpmx-lan <version>\n", for --version

} // namespace LbPmxLan

#endif
