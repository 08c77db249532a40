#include "tools/lan/mdns/MdnsServices.h"

#include "tools/lan/core/Idn.h"

namespace LbPmxLan {

namespace {

// The TXT key of the VISA resource string that opens the sensor by the announced protocol.
constexpr const char* RESOURCE_KEY = "Resource";

std::string trimmed(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Control characters (a sensor's text may hold any byte) as spaces.
std::string printable(std::string s)
{
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return s;
}

} // namespace

std::string idnPart(const std::string& idn, int field)
{
    return trimmed(idnField(idn, field));
}

std::string utf8Cut(const std::string& text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    std::size_t end = max;
    // Back off continuation bytes (10xxxxxx) to the start of the character cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string txtString(const std::string& key, const std::string& value)
{
    std::string clean = printable(value);
    for (char& c : clean) {
        if (c == '=')
            c = ' ';
    }
    return utf8Cut(key + "=" + clean, TXT_STRING_MAX);
}

std::string mdnsInstanceName(const CMdnsSensor& sensor, const std::string& host)
{
    std::string model = printable(idnPart(sensor.m_strIdn, 1));
    std::string label = (model.empty() ? std::string("inst") + std::to_string(sensor.m_nIndex) : model) + " " +
        printable(sensor.m_strSerial);
    label = utf8Cut(label, DNS_LABEL_MAX);
    const std::string on = " on ";
    if (label.size() + on.size() >= DNS_LABEL_MAX)
        return label;
    return label + on + utf8Cut(printable(host), DNS_LABEL_MAX - label.size() - on.size());
}

std::vector<CMdnsService> mdnsServices(const CMdnsPlan& plan, const CMdnsSensor& sensor, const std::string& host)
{
    const std::string inst = "inst" + std::to_string(sensor.m_nIndex);
    // What LXI devices put into each of their services' TXT records.
    std::vector<std::string> lxi = {"txtvers=1", txtString("Manufacturer", idnPart(sensor.m_strIdn, 0)),
                                    txtString("Model", idnPart(sensor.m_strIdn, 1)),
                                    txtString("SerialNumber", sensor.m_strSerial),
                                    txtString("FirmwareVersion", idnPart(sensor.m_strIdn, 3))};
    auto with = [&lxi](const std::string& resource) {
        std::vector<std::string> txt = lxi;
        txt.push_back(txtString(RESOURCE_KEY, resource));
        return txt;
    };
    std::vector<CMdnsService> services;
    if (plan.m_nHttpPort != 0) {
        services.push_back({MDNS_TYPE_LXI, plan.m_nHttpPort, lxi});
        services.push_back({MDNS_TYPE_HTTP, plan.m_nHttpPort, {"txtvers=1", txtString("path", "/sensors/" + inst)}});
    }
    if (plan.m_nSocketPort != 0) {
        unsigned port = plan.m_nSocketPort + sensor.m_nIndex;
        services.push_back(
            {MDNS_TYPE_SCPI_RAW, port, with("TCPIP::" + host + "::" + std::to_string(port) + "::SOCKET")});
    }
    if (plan.m_bVxi11)
        services.push_back({MDNS_TYPE_VXI11, PORTMAPPER_PORT, with("TCPIP::" + host + "::" + inst + "::INSTR")});
    if (plan.m_nHislipPort != 0)
        services.push_back(
            {MDNS_TYPE_HISLIP, plan.m_nHislipPort, with(hislipResource(host, sensor.m_nIndex, plan.m_nHislipPort))});
    return services;
}

} // namespace LbPmxLan
