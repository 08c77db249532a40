// The gateway's web pages and JSON API, answering the HTTP listener's requests:
//   /                          welcome page: host, version, the sensors and their resource strings
//   /lxi/identification        XML identification document
//   /sensors/instN             live page of one sensor
//   /web/<file>, /web/chart.min.js   the pages' script, style and chart library
//   /api/sensors               the welcome page's table as JSON
//   /api/sensors/instN/reading {"time": ISO 8601, "power": number, "unit": "DBM"|"W"}
//   /api/sensors/instN/trace   {"points": [...], "unit": ...}; one exchange with the sensor per
//                              TRACE_REUSE_MS whatever the number of pages asking
//   /api/sensors/instN/stream  Server-Sent Events, one "reading" event per measurement
//   /api/sensors/instN/log.csv the readings kept (time,power,unit)
//   /api/sensors/instN/settings  GET; POST (JSON) only with --http-control, else 403
//   /metrics                   Prometheus text (tools/lan/http/Metrics.h); never asks a sensor
// Texts from sensors and clients reach pages only escaped (HTML/XML by the templates, JSON by
// the JSON library).
#ifndef LBPMX_LAN_WEBAPI_H
#define LBPMX_LAN_WEBAPI_H

#include <map>
#include <mutex>
#include <string>

#include "tools/lan/http/HttpServer.h"
#include "tools/lan/http/SensorPoller.h"
#include "tools/lan/http/SharedReply.h"
#include "tools/lan/http/WebFiles.h"

namespace LbPmxLan {

class CGateway;
struct CSensor;
struct CLanConfig;

class CWebApi {
public:
    static constexpr unsigned TRACE_REUSE_MS = 1000;

    CWebApi(CGateway& gateway, const CLanConfig& config, CLanLog& log);
    void handle(const CHttpRequest& request, CHttpReply& reply);
    // Keeps the pollers of the sensors that config's `monitor` names running (those plugged in
    // later too: called again after each scan).
    void monitor();
    // Ends every wait of a request on a sensor at once; before the HTTP listener stops.
    void halt() { m_cPollers.halt(); }
    // Stops the pollers; after the HTTP listener has stopped.
    void stop() { m_cPollers.stop(); }

private:
    struct CInfo {
        std::string m_strName, m_strModel, m_strSerial, m_strIdn, m_strVxi11, m_strHislip, m_strSocket;
        bool m_bPresent = false;
    };
    // All sensors, or the one of index `only`; asking each for *IDN? once unless `withIdn` is false.
    std::vector<CInfo> sensors(const CHttpRequest& request, int only = -1, bool withIdn = true);
    std::string idnOf(const CSensor& sensor);
    std::string hostFor(const CHttpRequest& request) const;
    void welcome(const CHttpRequest& request, CHttpReply& reply);
    void identification(const CHttpRequest& request, CHttpReply& reply);
    void sensorPage(const CInfo& info, CHttpReply& reply);
    void sensorApi(const CInfo& info, const std::string& what, const CHttpRequest& request, CHttpReply& reply);
    void trace(CSensorPoller& poller, CHttpReply& reply);
    void traceExchange(CSensorPoller& poller, CHttpReply& reply);
    void settings(CSensorPoller& poller, const CHttpRequest& request, CHttpReply& reply);
    void metrics(CHttpReply& reply);

    CGateway& m_cGateway;
    const CLanConfig& m_cConfig;
    CLanLog& m_cLog;
    CWebFiles m_cFiles;
    CSensorPollers m_cPollers;
    CSharedReplies m_cTraces{std::chrono::milliseconds(TRACE_REUSE_MS)};
    std::mutex m_cMutex;
    std::map<std::string, std::string> m_mapIdn; // serial -> *IDN? answer
};

// This machine's host name ("localhost" when it has none).
std::string localHostName();
// Whether a request that reached the gateway under `host` (the Host header's host) may change
// settings: an address, "localhost" or this machine's name (alone or with a domain). A page
// elsewhere can make a browser reach the gateway under a name of that page's own (DNS
// rebinding), for which the browser treats the gateway as that page's site; such names are
// refused. An empty host (a client that sent none, never a browser) is accepted.
bool hostMayChange(const std::string& host);

} // namespace LbPmxLan

#endif
