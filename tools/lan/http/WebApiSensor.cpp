// The web API's exchanges with a sensor beyond the poller's readings: the trace, and the
// settings (read, or changed with --http-control).
#include <boost/algorithm/string/predicate.hpp>

#include <cmath>
#include <cstdlib>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/transport/Socket.h"
#include "tools/lan/http/WebApi.h"
#include "tools/lan/http/WebJson.h"

namespace LbPmxLan {

namespace {

using nlohmann::json;

// Setting ranges the sensors accept.
constexpr double MIN_FREQUENCY = 10e6, MAX_FREQUENCY = 40e9;
constexpr double MIN_OFFSET = -100, MAX_OFFSET = 100;
constexpr long MAX_AVERAGE_COUNT = 1024;

bool isIpv4Literal(const std::string& host)
{
    int dots = 0;
    for (char c : host)
        dots += c == '.' ? 1 : 0;
    return dots == 3 && host.find_first_not_of("0123456789.") == std::string::npos;
}

} // namespace

bool hostMayChange(const std::string& host)
{
    if (host.empty() || host[0] == '[' || isIpv4Literal(host) || boost::algorithm::iequals(host, "localhost"))
        return true;
    const std::string own = localHostName();
    return boost::algorithm::iequals(host, own) || boost::algorithm::istarts_with(host, own + ".");
}

void CWebApi::trace(CSensorPoller& poller, CHttpReply& reply)
{
    m_cTraces.get(
        poller.index(), [&](CHttpReply& fetched) { traceExchange(poller, fetched); }, reply);
}

void CWebApi::traceExchange(CSensorPoller& poller, CHttpReply& reply)
{
    std::string unit;
    std::string points;
    std::string error;
    bool ok = poller.run(
        [&](CSensorTurn& turn, std::string& e) {
            std::string function;
            if (!turn.query("UNIT:POW?", unit, e) || !turn.query("FUNC?", function, e))
                return false;
            bool switched = function.find("TRAC") == std::string::npos;
            if (switched && !turn.write("FUNC TRAC", e))
                return false;
            bool read = turn.query("READ?", points, e);
            // Back to what the sensor's other clients set, in this same turn.
            std::string restoreError;
            bool restored = !switched || turn.write("FUNC " + function, restoreError);
            if (!restored)
                e = restoreError;
            return read && restored;
        },
        SENSOR_WAIT, error);
    if (!ok && error.find("locked") != std::string::npos) {
        // A normal moment for a viewer rather than a failure: no trace now, and why.
        return jsonReply(reply, 200, {{"points", json::array()}, {"unit", nullptr}, {"state", "locked"}});
    }
    if (!ok)
        return jsonReply(reply, 503, {{"error", error}});
    json values = json::array();
    const char* p = points.c_str();
    while (*p != '\0') {
        char* end = nullptr;
        double value = std::strtod(p, &end);
        if (end == p || !std::isfinite(value))
            return jsonReply(reply, 502, {{"error", "the trace is not a list of numbers"}});
        values.push_back(value);
        p = end;
        while (*p == ',' || *p == ' ')
            ++p;
    }
    jsonReply(reply, 200, {{"points", values}, {"unit", unit}, {"state", "ok"}});
}

void CWebApi::settings(CSensorPoller& poller, const CHttpRequest& request, CHttpReply& reply)
{
    std::vector<std::string> commands;
    if (request.m_strMethod == "POST") {
        if (!hostMayChange(request.m_strHost))
            return jsonReply(reply, 403,
                             {{"error", "settings change only through this machine's address or name"},
                              {"host", request.m_strHost}});
        // Browsers send application/json to another site's gateway only after asking (CORS),
        // which this gateway never allows: a page elsewhere cannot change settings.
        if (request.m_strContentType.compare(0, 16, "application/json") != 0)
            return jsonReply(reply, 415, {{"error", "send the settings as application/json"}});
        json body = json::parse(request.m_strBody, nullptr, false);
        if (!body.is_object())
            return jsonReply(reply, 400, {{"error", "the body is not a JSON object"}});
        for (auto& item : body.items()) {
            const std::string& key = item.key();
            const json& value = item.value();
            if (key == "frequency" && value.is_number() && value.get<double>() >= MIN_FREQUENCY &&
                value.get<double>() <= MAX_FREQUENCY) {
                commands.push_back("FREQ " + scpiNumber(value.get<double>()));
            } else if (key == "offset" && value.is_number() && value.get<double>() >= MIN_OFFSET &&
                       value.get<double>() <= MAX_OFFSET) {
                commands.push_back("CORR:OFFS " + scpiNumber(value.get<double>()));
            } else if (key == "averageCount" && value.is_number_integer() && value.get<long>() >= 1 &&
                       value.get<long>() <= MAX_AVERAGE_COUNT) {
                commands.push_back("AVER:COUN " + std::to_string(value.get<long>()));
            } else if (key == "averaging" && value.is_boolean()) {
                commands.push_back(value.get<bool>() ? "AVER ON" : "AVER OFF");
            } else if (key == "unit" && value.is_string() && (value == "DBM" || value == "W")) {
                commands.push_back("UNIT:POW " + value.get<std::string>());
            } else {
                return jsonReply(reply, 400, {{"error", "bad setting"}, {"setting", key}});
            }
        }
    }
    json result;
    std::string error;
    bool ok = poller.run(
        [&](CSensorTurn& turn, std::string& e) {
            for (const std::string& command : commands) {
                if (!turn.write(command, e))
                    return false;
            }
            std::string frequency, count, averaging, offset, unit;
            if (!turn.query("FREQ?", frequency, e) || !turn.query("AVER:COUN?", count, e) ||
                !turn.query("AVER?", averaging, e) || !turn.query("CORR:OFFS?", offset, e) ||
                !turn.query("UNIT:POW?", unit, e))
                return false;
            result = {{"frequency", std::strtod(frequency.c_str(), nullptr)},
                      {"averageCount", std::strtol(count.c_str(), nullptr, 10)},
                      {"averaging", averaging == "1" || averaging == "ON"},
                      {"offset", std::strtod(offset.c_str(), nullptr)},
                      {"unit", unit},
                      {"control", m_cConfig.m_bHttpControl}};
            return true;
        },
        SENSOR_WAIT, error);
    if (!ok)
        return jsonReply(reply, error.find("locked") != std::string::npos ? 423 : 503, {{"error", error}});
    if (!commands.empty())
        m_cLog.line("web: settings of inst%u changed by %s", poller.index(), request.m_cPeer.text().c_str());
    jsonReply(reply, 200, result);
}

} // namespace LbPmxLan
