#include "tools/lan/core/Config.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace LbPmxLan {

const char* const USAGE =
    "usage: lbpmx-lan [options]\n"
    "  --config FILE       read settings from FILE (key = value lines, keys as the long options;\n"
    "                      a FILE that does not exist leaves the defaults)\n"
    "  --bind ADDRS        listen on these IPv4 and IPv6 addresses, comma-separated, e.g.\n"
    "                      127.0.0.1,::1 (default 127.0.0.1; 0.0.0.0 and :: for all)\n"
    "  --allow NETS        only clients from these networks, e.g. 192.168.1.0/24,10.0.0.7,fd00::/8\n"
    "  --max-links N       links per sensor (default 16)\n"
    "  --max-connections N open connections of all clients together (default 128)\n"
    "  --max-client-connections N  open connections of one client address (default 32)\n"
    "  --idle-timeout S    close a connection silent for S seconds (default 600, 0 = never)\n"
    "  --log DEST          stderr (default) or a file to append to\n"
    "  --socket-port P     raw SCPI socket of sensor N on port P+N (default 5025)\n"
    "  --vxi11-port P      VXI-11 core channel port (default 0: any free port)\n"
    "  --no-vxi11          serve raw sockets only\n"
    "  --no-register       do not register with rpcbind\n"
    "  --hislip-port P     HiSLIP port (default 4880, 0 = off)\n"
    "  --no-hislip         no HiSLIP server (as --hislip-port 0)\n"
    "  --list              print device names and serials, then exit\n"
    "  --http-port P       web pages and JSON API on port P (default 8080, 0 = off)\n"
    "  --http-control      allow changing sensor settings over HTTP\n"
    "  --no-mdns           do not announce the sensors by mDNS/DNS-SD\n"
    "  --monitor SENSORS   keep taking readings (for /metrics) of all or of instN,instM,...\n"
    "                      without an open page (default none)\n"
    "  --monitor-interval S  seconds between those readings (default 1, 0.1 to 3600)\n"
    "  -h, --help          print these options and exit\n"
    "  --version           print the version and exit\n";

std::string hislipResource(const std::string& host, unsigned index, unsigned port)
{
    return "TCPIP::" + host + "::hislip" + std::to_string(index) +
        (port == HISLIP_DEFAULT_PORT ? std::string() : "," + std::to_string(port)) + "::INSTR";
}

const char* const VERSION_TEXT = "lbpmx-lan " LBPMX_LAN_VERSION "\n";

namespace {

bool parseUnsigned(const std::string& text, unsigned max, unsigned& out)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > max) {
        return false;
    }
    out = static_cast<unsigned>(value);
    return true;
}

std::string trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool isFlag(const std::string& key)
{
    return key == "no-vxi11" || key == "no-register" || key == "list" || key == "http-control" || key == "no-mdns" ||
        key == "no-hislip";
}

// Whether a command-line word is an option that takes the next word as its value.
bool takesValue(const std::string& arg)
{
    static const char* const VALUE_KEYS[] = {"config",          "bind",
                                             "allow",           "max-links",
                                             "max-connections", "max-client-connections",
                                             "idle-timeout",    "log",
                                             "socket-port",     "vxi11-port",
                                             "http-port",       "hislip-port",
                                             "monitor",         "monitor-interval"};
    return arg.compare(0, 2, "--") == 0 &&
        std::find(std::begin(VALUE_KEYS), std::end(VALUE_KEYS), arg.substr(2)) != std::end(VALUE_KEYS);
}

// The settings that are numbers, with the range each must be in.
struct CNumberKey {
    const char* m_szKey;
    unsigned m_nMin;
    unsigned m_nMax;
    unsigned CLanConfig::*m_pField;
};

const CNumberKey* numberKey(const std::string& key)
{
    static const CNumberKey NUMBER_KEYS[] = {{"max-links", 1, 1024, &CLanConfig::m_nMaxLinks},
                                             {"max-connections", 1, 65536, &CLanConfig::m_nMaxConnections},
                                             {"max-client-connections", 1, 65536, &CLanConfig::m_nMaxClientConnections},
                                             {"idle-timeout", 0, 7 * 24 * 3600, &CLanConfig::m_nIdleSeconds},
                                             {"socket-port", 1, 65000, &CLanConfig::m_nSocketPort},
                                             {"vxi11-port", 0, 65535, &CLanConfig::m_nVxi11Port},
                                             {"http-port", 0, 65535, &CLanConfig::m_nHttpPort},
                                             {"hislip-port", 0, 65535, &CLanConfig::m_nHislipPort}};
    for (const CNumberKey& number : NUMBER_KEYS) {
        if (key == number.m_szKey)
            return &number;
    }
    return nullptr;
}

constexpr double MIN_MONITOR_SECONDS = 0.1;
constexpr double MAX_MONITOR_SECONDS = 3600;

// "all", "none" (off) or instN names separated by commas; `out` is "" (none), "all" or the
// names joined by commas without spaces.
bool parseMonitor(const std::string& value, std::string& out)
{
    if (value == "all" || value == "none") {
        out = value == "all" ? value : std::string();
        return true;
    }
    if (value.empty() || value.back() == ',')
        return false; // getline below would not see the empty name after the last comma
    std::string list;
    std::stringstream in(value);
    std::string name;
    while (std::getline(in, name, ',')) {
        name = trim(name);
        unsigned index = 0;
        if (name.compare(0, 4, "inst") != 0 || !parseUnsigned(name.substr(4), 65535, index))
            return false;
        list += (list.empty() ? "" : ",") + ("inst" + std::to_string(index));
    }
    if (list.empty())
        return false;
    out = list;
    return true;
}

// Addresses separated by commas (blanks around them allowed), none twice.
bool parseBind(const std::string& value, std::vector<CIpAddress>& out, std::string& error)
{
    std::vector<CIpAddress> addresses;
    std::stringstream in(value + ",");
    std::string word;
    while (std::getline(in, word, ',')) {
        word = trim(word);
        CIpAddress address;
        if (!CIpAddress::parse(word, address)) {
            error =
                "bad value for bind: " + (word.empty() ? value : word) + " (IPv4 or IPv6 addresses, comma-separated)";
            return false;
        }
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
            error = "bad value for bind: " + word + " is named twice";
            return false;
        }
        addresses.push_back(address);
    }
    out = addresses;
    return true;
}

// Applies one setting by its key (the long option without dashes).
bool applySetting(const std::string& key, const std::string& value, bool hasValue, CLanConfig& c, std::string& error)
{
    bool ok = true;
    if (isFlag(key)) {
        // A flag: alone it is on; in the config file "yes" or "no" may also say which.
        if (hasValue && value != "yes" && value != "no") {
            error = "bad value for " + key + ": " + value;
            return false;
        }
        const bool on = !hasValue || value == "yes";
        if (key == "list")
            c.m_bList = on;
        else if (key == "http-control")
            c.m_bHttpControl = on;
        else if (key == "no-mdns")
            c.m_bMdns = !on;
        else if (key == "no-vxi11")
            c.m_bVxi11 = !on;
        else if (key == "no-hislip")
            c.m_nHislipPort = on ? 0 : c.m_nHislipPort; // "no-hislip = no" leaves the port as set
        else
            c.m_bRegister = !on;
        return true;
    }
    if (key == "mdns") { // the settings file's way: "mdns = no"
        if (value != "yes" && value != "no") {
            error = "bad value for mdns: " + value + " (yes or no)";
            return false;
        }
        c.m_bMdns = value == "yes";
        return true;
    }
    if (!hasValue) {
        error = key + " needs a value";
        return false;
    }
    if (key == "bind") {
        return parseBind(value, c.m_vecBind, error);
    } else if (key == "allow") {
        ok = c.m_cAllow.add(value);
    } else if (key == "log") {
        ok = !value.empty();
        if (ok)
            c.m_strLog = value;
    } else if (key == "monitor") {
        ok = parseMonitor(value, c.m_strMonitor);
    } else if (key == "monitor-interval") {
        // Decimal seconds, kept in whole milliseconds.
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(seconds >= MIN_MONITOR_SECONDS && seconds <= MAX_MONITOR_SECONDS)) {
            error = "bad value for monitor-interval: " + value + " (0.1 to 3600)";
            return false;
        }
        c.m_nMonitorIntervalMs = static_cast<unsigned>(seconds * 1000 + 0.5);
    } else if (const CNumberKey* number = numberKey(key)) {
        unsigned parsed = 0;
        if (!parseUnsigned(value, number->m_nMax, parsed) || parsed < number->m_nMin) {
            error = "bad value for " + key + ": " + value + " (" + std::to_string(number->m_nMin) + " to " +
                std::to_string(number->m_nMax) + ")";
            return false;
        }
        c.*number->m_pField = parsed;
    } else {
        error = "unknown setting " + key;
        return false;
    }
    if (!ok) {
        error = "bad value for " + key + ": " + value;
    }
    return ok;
}

bool readFile(const std::string& path, CLanConfig& config, std::string& error)
{
    // A folder opens like a file here and reads as an empty one: refused, not taken for defaults.
    std::error_code folderError;
    if (std::filesystem::is_directory(path, folderError)) {
        error = "cannot read " + path + ": a folder";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        // A file that does not exist leaves the built-in settings (main logs it): the service
        // names /etc/lbpmx-lan.conf, which an administrator may delete to run on the defaults
        // (and dpkg keeps deleted). One that exists but cannot be read is an error.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && !ec) {
            config.m_strMissingConfig = path;
            return true;
        }
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Windows editors may begin a UTF-8 file with a byte order mark.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (!applyConfigLine(line, config, error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

} // namespace

const CIpAddress& mainBindAddress(const CLanConfig& config)
{
    for (const CIpAddress& address : config.m_vecBind) {
        if (address.isUnspecified())
            return address;
    }
    return config.m_vecBind.front();
}

std::string bindText(const CLanConfig& config)
{
    std::string text;
    for (const CIpAddress& address : config.m_vecBind)
        text += (text.empty() ? "" : ",") + address.text();
    return text;
}

bool monitors(const std::string& monitor, unsigned index)
{
    if (monitor == "all")
        return true;
    const std::string name = "inst" + std::to_string(index);
    std::stringstream in(monitor);
    std::string item;
    while (std::getline(in, item, ','))
        if (item == name)
            return true;
    return false;
}

bool applyConfigLine(const std::string& raw, CLanConfig& config, std::string& error)
{
    std::string line = trim(raw.substr(0, raw.find('#')));
    if (line.empty()) {
        return true;
    }
    std::size_t eq = line.find('=');
    std::string key = trim(line.substr(0, eq));
    if (key == "config") {
        error = "config files do not nest";
        return false;
    }
    return applySetting(key, eq == std::string::npos ? std::string() : trim(line.substr(eq + 1)),
                        eq != std::string::npos, config, error);
}

bool parseConfig(int argc, char** argv, CLanConfig& config, std::string& error, bool& help)
{
    help = false;
    // --help and --version first: they answer whatever else is wrong (a settings file too).
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (arg == "--version") {
            config.m_bVersion = true;
            return true;
        }
        i += takesValue(arg) ? 1 : 0;
    }
    // Then the file, wherever --config stands, so that flags override it.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--config" && !readFile(argv[i + 1], config, error)) {
            return false;
        }
        i += takesValue(arg) ? 1 : 0;
    }
    // The first --allow flag drops the file's networks: flags override the file, and the
    // networks of several --allow flags add up as those of several allow lines do.
    bool allowFromFlags = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.compare(0, 2, "--") != 0) {
            error = "unexpected argument " + arg;
            return false;
        }
        std::string key = arg.substr(2);
        bool flag = isFlag(key);
        if (!flag && !takesValue(arg)) {
            error = "unknown option " + arg;
            return false;
        }
        if (!flag && i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        if (key == "config") {
            ++i;
            continue;
        }
        if (key == "allow" && !allowFromFlags) {
            config.m_cAllow = CAllowList();
            allowFromFlags = true;
        }
        if (!applySetting(key, flag ? std::string() : argv[i + 1], !flag, config, error)) {
            return false;
        }
        i += flag ? 0 : 1;
    }
    return true;
}

} // namespace LbPmxLan
