#include "tools/lan/http/WebApi.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <unistd.h>
#endif

#include "tools/lan/core/Idn.h"
#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/core/Gateway.h"
#include "tools/lan/transport/Socket.h"
#include "tools/lan/http/WebJson.h"

#if !defined(LBPMX_LAN_VERSION)
#define LBPMX_LAN_VERSION "unknown"
#endif

namespace LbPmxLan {

namespace {

using nlohmann::json;

const char* const HTML = "text/html; charset=utf-8";
// Pages run only the gateway's own scripts: even markup slipped into a page would not run.
const char* const PAGE_POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
// A stream sends a comment when it has had nothing to send for this long, so that a client
// gone without a word is noticed by the failed write.
constexpr std::chrono::milliseconds STREAM_WAIT(1000);
constexpr int STREAM_KEEPALIVE_WAITS = 10;

void notFound(CHttpReply& reply)
{
    reply.m_nStatus = 404;
    reply.m_strBody = "not found\n";
}

// True (with a 500 reply) when a template the page is made of could not be read.
bool filesMissing(const CWebFiles& files, std::initializer_list<const char*> names, CHttpReply& reply)
{
    for (const char* name : names) {
        if (files.file(name) == nullptr) {
            reply.m_nStatus = 500;
            reply.m_strBody = "the gateway's web file " + std::string(name) + " is missing\n";
            return true;
        }
    }
    return false;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string isoTime(std::chrono::system_clock::time_point time)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm;
#if defined(_WIN32)
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

json readingJson(const CReading& reading, const std::string& state)
{
    return json{{"time", isoTime(reading.m_tTime)},
                {"power", reading.m_dPower},
                {"unit", reading.m_strUnit},
                {"seq", reading.m_nSeq},
                {"state", state}};
}

// "instN" with N a known index; -1 otherwise.
int instIndex(const std::string& name)
{
    if (name.size() < 5 || name.size() > 8 || name.compare(0, 4, "inst") != 0)
        return -1;
    for (std::size_t i = 4; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return -1;
    }
    return std::stoi(name.substr(4));
}

} // namespace

std::string localHostName()
{
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

CWebApi::CWebApi(CGateway& gateway, const CLanConfig& config, CLanLog& log)
    : m_cGateway(gateway), m_cConfig(config), m_cLog(log), m_cPollers(gateway, log)
{
    m_cFiles.load(log);
}

std::string CWebApi::hostFor(const CHttpRequest& request) const
{
    // The name the client reached us by, when it is a plain host name or address (it lands in
    // resource strings and URLs, an IPv6 address in brackets); else the bind address, or this
    // machine's name when bound to all.
    const std::string& host = request.m_strHost;
    bool plain = !host.empty() && host.size() < 256 &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") == std::string::npos;
    if (plain)
        return host;
    CIpAddress literal;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        CIpAddress::parse(host.substr(1, host.size() - 2), literal))
        return literal.urlHost();
    const CIpAddress& bound = mainBindAddress(m_cConfig);
    return bound.isUnspecified() ? localHostName() : bound.urlHost();
}

std::string CWebApi::idnOf(const CSensor& sensor)
{
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        auto it = m_mapIdn.find(sensor.m_strSerial);
        if (it != m_mapIdn.end())
            return it->second;
    }
    if (!sensor.m_bPresent)
        return std::string();
    // Asked once per sensor, in a turn of its own like a raw-socket query.
    std::string idn;
    std::string error;
    bool ok =
        m_cPollers.of(sensor.m_nIndex)
            .run([&idn](CSensorTurn& turn, std::string& e) { return turn.query("*IDN?", idn, e); }, SENSOR_WAIT, error);
    if (!ok)
        return std::string();
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_mapIdn[sensor.m_strSerial] = idn;
    return idn;
}

std::vector<CWebApi::CInfo> CWebApi::sensors(const CHttpRequest& request, int only, bool withIdn)
{
    std::string host = hostFor(request);
    std::vector<CInfo> list;
    for (const CSensor& sensor : m_cGateway.sensors()) {
        if (only >= 0 && sensor.m_nIndex != static_cast<unsigned>(only))
            continue;
        CInfo info;
        info.m_strName = "inst" + std::to_string(sensor.m_nIndex);
        info.m_strSerial = sensor.m_strSerial;
        info.m_bPresent = sensor.m_bPresent;
        info.m_strIdn = withIdn ? idnOf(sensor) : std::string();
        info.m_strModel = idnField(info.m_strIdn, 1);
#if defined(LBPMX_LAN_VXI11)
        if (m_cConfig.m_bVxi11)
            info.m_strVxi11 = "TCPIP::" + host + "::" + info.m_strName + "::INSTR";
#endif
        // HiSLIP's own port is left out of the resource string, as VISA assumes it.
        if (m_cConfig.m_nHislipPort != 0)
            info.m_strHislip = hislipResource(host, sensor.m_nIndex, m_cConfig.m_nHislipPort);
        info.m_strSocket =
            "TCPIP::" + host + "::" + std::to_string(m_cConfig.m_nSocketPort + sensor.m_nIndex) + "::SOCKET";
        list.push_back(info);
    }
    return list;
}

void CWebApi::handle(const CHttpRequest& request, CHttpReply& reply)
{
    const std::string& path = request.m_strPath;
    // Settings are the only thing a POST changes (and only with --http-control).
    if (request.m_strMethod == "POST" && !(path.compare(0, 13, "/api/sensors/") == 0 && endsWith(path, "/settings"))) {
        reply.m_nStatus = 405;
        reply.m_strBody = "method not allowed\n";
        reply.m_vecHeaders.emplace_back("Allow", "GET, HEAD");
        return;
    }
    if (path == "/" || path == "/index.html")
        return welcome(request, reply);
    if (path == "/lxi/identification")
        return identification(request, reply);
    if (path == "/metrics")
        return metrics(reply);
    if (path.compare(0, 5, "/web/") == 0) {
        std::string name = path.substr(5);
        const std::string* content = m_cFiles.file(name);
        if (name.find(".html") != std::string::npos || name.find(".xml") != std::string::npos)
            return notFound(reply);
        if (content == nullptr && CWebFiles::isPageFile(name) && filesMissing(m_cFiles, {name.c_str()}, reply))
            return;
        if (content == nullptr)
            return notFound(reply);
        reply.m_strType =
            name.find(".css") != std::string::npos ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8";
        reply.m_strBody = *content;
        reply.m_vecHeaders.emplace_back("Cache-Control", "max-age=3600");
        return;
    }
    bool api = path.compare(0, 13, "/api/sensors/") == 0;
    if (path == "/api/sensors") {
        json list = json::array();
        for (const CInfo& info : sensors(request)) {
            list.push_back({{"name", info.m_strName},
                            {"model", info.m_strModel},
                            {"serial", info.m_strSerial},
                            {"present", info.m_bPresent},
                            {"idn", info.m_strIdn},
                            {"vxi11", info.m_strVxi11},
                            {"hislip", info.m_strHislip},
                            {"socket", info.m_strSocket},
                            {"page", "/sensors/" + info.m_strName}});
        }
        return jsonReply(reply, 200, {{"host", localHostName()}, {"version", LBPMX_LAN_VERSION}, {"sensors", list}});
    }
    if (!api && path.compare(0, 9, "/sensors/") != 0)
        return notFound(reply);
    std::string rest = path.substr(api ? 13 : 9);
    std::size_t slash = rest.find('/');
    int index = instIndex(rest.substr(0, slash));
    for (const CInfo& info : sensors(request, index < 0 ? INT_MAX : index, !api)) {
        if (!api)
            return slash == std::string::npos ? sensorPage(info, reply) : notFound(reply);
        return sensorApi(info, slash == std::string::npos ? std::string() : rest.substr(slash + 1), request, reply);
    }
    notFound(reply);
}

void CWebApi::welcome(const CHttpRequest& request, CHttpReply& reply)
{
    if (filesMissing(m_cFiles, {"welcome.html", "welcome-row.html"}, reply))
        return;
    std::string rows;
    for (const CInfo& info : sensors(request)) {
        rows += m_cFiles.fill("welcome-row.html",
                              {{"name", info.m_strName},
                               {"model", info.m_strModel},
                               {"serial", info.m_strSerial},
                               {"state", info.m_bPresent ? "present" : "unplugged"},
                               {"vxi11", info.m_strVxi11},
                               {"hislip", info.m_strHislip},
                               {"socket", info.m_strSocket}});
    }
    reply.m_strType = HTML;
    reply.m_vecHeaders.emplace_back("Content-Security-Policy", PAGE_POLICY);
    reply.m_strBody =
        m_cFiles.fill("welcome.html", {{"host", localHostName()}, {"version", LBPMX_LAN_VERSION}, {"rows", rows}});
}

void CWebApi::identification(const CHttpRequest& request, CHttpReply& reply)
{
    if (filesMissing(m_cFiles, {"identification.xml", "identification-device.xml"}, reply))
        return;
    const std::string base = "http://" + hostFor(request) + ":" + std::to_string(m_cConfig.m_nHttpPort);
    std::string devices;
    for (const CInfo& info : sensors(request)) {
        // Only the resources served: without VXI-11 and HiSLIP a sensor has its raw socket alone.
        std::string addresses;
        for (const std::string* address : {&info.m_strVxi11, &info.m_strHislip, &info.m_strSocket}) {
            if (!address->empty())
                addresses += "      <InstrumentAddressString>" + escapeHtml(*address) + "</InstrumentAddressString>\n";
        }
        devices += m_cFiles.fill("identification-device.xml",
                                 {{"maker", idnField(info.m_strIdn, 0)},
                                  {"model", info.m_strModel},
                                  {"serial", info.m_strSerial},
                                  {"firmware", idnField(info.m_strIdn, 3)},
                                  {"addresses", addresses},
                                  {"page", base + "/sensors/" + info.m_strName}});
    }
    reply.m_strType = "text/xml; charset=utf-8";
    reply.m_strBody = m_cFiles.fill("identification.xml",
                                    {{"host", localHostName()},
                                     {"version", LBPMX_LAN_VERSION},
                                     {"devices", devices},
                                     {"home", base + "/"},
                                     {"url", base + "/lxi/identification"}});
}

void CWebApi::sensorPage(const CInfo& info, CHttpReply& reply)
{
    if (filesMissing(m_cFiles, {"sensor.html"}, reply))
        return;
    reply.m_strType = HTML;
    reply.m_vecHeaders.emplace_back("Content-Security-Policy", PAGE_POLICY);
    reply.m_strBody = m_cFiles.fill("sensor.html",
                                    {{"name", info.m_strName},
                                     {"model", info.m_strModel},
                                     {"serial", info.m_strSerial},
                                     {"idn", info.m_strIdn},
                                     {"state", info.m_bPresent ? "present" : "unplugged"},
                                     {"vxi11", info.m_strVxi11},
                                     {"hislip", info.m_strHislip},
                                     {"socket", info.m_strSocket},
                                     {"control", m_cConfig.m_bHttpControl ? "yes" : "no"}});
}

void CWebApi::sensorApi(const CInfo& info, const std::string& what, const CHttpRequest& request, CHttpReply& reply)
{
    CSensorPoller& poller = m_cPollers.of(static_cast<unsigned>(instIndex(info.m_strName)));
    if (what == "settings")
        return settings(poller, request, reply);
    if (request.m_strMethod != "GET") {
        reply.m_nStatus = 405;
        reply.m_vecHeaders.emplace_back("Allow", "GET, HEAD");
        return;
    }
    poller.touch();
    if (what == "reading") {
        CReading reading;
        std::string state;
        if (!poller.waitReading(0, SENSOR_WAIT, reading, state))
            return jsonReply(reply, 503, {{"error", "no reading"}, {"state", state}});
        return jsonReply(reply, 200, readingJson(reading, state));
    }
    if (what == "trace")
        return trace(poller, reply);
    if (what == "log.csv") {
        reply.m_strType = "text/csv; charset=utf-8";
        reply.m_vecHeaders.emplace_back("Content-Disposition", "attachment; filename=\"" + info.m_strName + ".csv\"");
        reply.m_strBody = "time,power,unit\r\n";
        for (const CReading& r : poller.history())
            reply.m_strBody += isoTime(r.m_tTime) + "," + scpiNumber(r.m_dPower) + "," + r.m_strUnit + "\r\n";
        return;
    }
    if (what == "stream") {
        reply.m_strType = "text/event-stream";
        reply.m_fStream = [&poller](CHttpStream& stream) {
            poller.addViewer();
            std::uint64_t seq = 0;
            std::string sentState;
            int quiet = 0;
            while (stream.open() && !poller.halted()) {
                CReading reading;
                std::string state;
                bool got = poller.waitReading(seq, STREAM_WAIT, reading, state);
                std::string events;
                if (state != sentState)
                    events += "event: state\ndata: " + dumpJson(json{{"state", state}}) + "\n\n";
                sentState = state;
                if (got) {
                    seq = reading.m_nSeq;
                    events += "event: reading\nid: " + std::to_string(seq) +
                        "\ndata: " + dumpJson(readingJson(reading, state)) + "\n\n";
                }
                if (events.empty() && ++quiet >= STREAM_KEEPALIVE_WAITS)
                    events = ": waiting\n\n";
                if (!events.empty()) {
                    quiet = 0;
                    if (!stream.send(events))
                        break;
                }
            }
            poller.removeViewer();
        };
        return;
    }
    if (what == "polls") // how many measurements and traces this sensor's viewer asked for: for checks
        return jsonReply(reply, 200, {{"polls", poller.polls()}, {"traces", m_cTraces.fetches(poller.index())}});
    notFound(reply);
}

} // namespace LbPmxLan
