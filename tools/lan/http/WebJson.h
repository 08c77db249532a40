// JSON helpers shared by the web API's files.
#ifndef LBPMX_LAN_WEBJSON_H
#define LBPMX_LAN_WEBJSON_H

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/lan/http/HttpServer.h"

namespace LbPmxLan {

// How long a request waits for the sensor: a first reading, a trace, settings.
constexpr std::chrono::milliseconds SENSOR_WAIT(10000);

inline std::string dumpJson(const nlohmann::json& value)
{
    // Sensor texts are not always UTF-8: replace what is not rather than fail.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline void jsonReply(CHttpReply& reply, int status, const nlohmann::json& value)
{
    reply.m_nStatus = status;
    reply.m_strType = "application/json";
    reply.m_strBody = dumpJson(value) + "\n";
}

// A number as the sensors take it (up to 9 significant digits).
inline std::string scpiNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

} // namespace LbPmxLan

#endif
