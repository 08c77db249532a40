// What the gateway announces by DNS-SD for one sensor, whatever the responder: the instance name
// ("PMX-M01 100000 on HOST"), and for each protocol served for that sensor a service with its
// port and the TXT strings LXI devices give (txtvers, Manufacturer, Model, SerialNumber,
// FirmwareVersion from the sensor's *IDN?, and the VISA resource string of that protocol).
// Texts are cut to what DNS allows (63-byte labels, 255-byte TXT strings) at a character
// boundary of UTF-8; no responder code here, so the rules are tested on every platform.
#ifndef LBPMX_LAN_MDNSSERVICES_H
#define LBPMX_LAN_MDNSSERVICES_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/lan/core/Config.h"

namespace LbPmxLan {

// DNS-SD service types and the fixed port of VXI-11 (the portmapper, where clients ask).
constexpr const char* MDNS_TYPE_LXI = "_lxi._tcp";
constexpr const char* MDNS_TYPE_HTTP = "_http._tcp";
constexpr const char* MDNS_TYPE_SCPI_RAW = "_scpi-raw._tcp";
constexpr const char* MDNS_TYPE_VXI11 = "_vxi-11._tcp";
constexpr const char* MDNS_TYPE_HISLIP = "_hislip._tcp";
constexpr unsigned PORTMAPPER_PORT = 111;
constexpr std::size_t DNS_LABEL_MAX = 63;   // bytes of an instance name
constexpr std::size_t TXT_STRING_MAX = 255; // bytes of one "key=value" string

// The protocols the gateway serves, as announced (0 or false: not served, not announced).
struct CMdnsPlan {
    unsigned m_nHttpPort = 0;   // _lxi._tcp and _http._tcp
    unsigned m_nSocketPort = 0; // _scpi-raw._tcp of instN on this + N
    bool m_bVxi11 = false;      // _vxi-11._tcp (port 111): served and registered with rpcbind
    unsigned m_nHislipPort = 0; // _hislip._tcp
};

// A sensor to announce: its gateway name (instN), serial and *IDN? answer.
struct CMdnsSensor {
    unsigned m_nIndex = 0;
    std::string m_strSerial;
    std::string m_strIdn;
    bool operator==(const CMdnsSensor& o) const
    {
        return m_nIndex == o.m_nIndex && m_strSerial == o.m_strSerial && m_strIdn == o.m_strIdn;
    }
    bool operator!=(const CMdnsSensor& o) const { return !(*this == o); }
};

struct CMdnsService {
    std::string m_strType;
    unsigned m_nPort = 0;
    std::vector<std::string> m_vecTxt; // "key=value", txtvers first
};

// The field of a comma-separated *IDN? answer (0 maker, 1 model, 2 serial, 3 firmware), trimmed.
std::string idnPart(const std::string& idn, int field);
// At most `max` bytes of `text`, never ending inside a UTF-8 character.
std::string utf8Cut(const std::string& text, std::size_t max);
// One TXT string: control characters and '=' in the value become spaces (some readers split at
// every '='), and the whole is cut to TXT_STRING_MAX bytes.
std::string txtString(const std::string& key, const std::string& value);
// "MODEL SERIAL on HOST", at most DNS_LABEL_MAX bytes (the host part is cut first).
std::string mdnsInstanceName(const CMdnsSensor& sensor, const std::string& host);
// The services of one sensor; `host` is what its resource strings name (the bound address, or
// the responder's host name when the gateway listens on every address).
std::vector<CMdnsService> mdnsServices(const CMdnsPlan& plan, const CMdnsSensor& sensor, const std::string& host);

} // namespace LbPmxLan

#endif
