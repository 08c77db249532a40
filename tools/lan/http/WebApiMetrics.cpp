// The web API's side of monitoring: the pollers --monitor keeps running, and the /metrics page
// gathered from the gateway's sensors and those pollers without asking any sensor.
#include <chrono>

#include "tools/lan/core/Config.h"
#include "tools/lan/core/Gateway.h"
#include "tools/lan/http/WebApi.h"
#include "tools/lan/http/Metrics.h"

#if !defined(LBPMX_LAN_VERSION)
#define LBPMX_LAN_VERSION "unknown"
#endif

namespace LbPmxLan {

void CWebApi::monitor()
{
    if (m_cConfig.m_strMonitor.empty())
        return;
    for (const CSensor& sensor : m_cGateway.sensors()) {
        if (monitors(m_cConfig.m_strMonitor, sensor.m_nIndex))
            m_cPollers.of(sensor.m_nIndex).monitor(std::chrono::milliseconds(m_cConfig.m_nMonitorIntervalMs));
    }
}

void CWebApi::metrics(CHttpReply& reply)
{
    std::vector<CSensorSnapshot> snapshots;
    for (const CSensor& sensor : m_cGateway.sensors()) {
        CSensorSnapshot snapshot;
        snapshot.m_strName = "inst" + std::to_string(sensor.m_nIndex);
        snapshot.m_strSerial = sensor.m_strSerial;
        snapshot.m_bPresent = sensor.m_bPresent;
        snapshot.m_pcCounters = sensor.m_pcCounters;
        CSensorPoller* poller = m_cPollers.find(sensor.m_nIndex);
        CReading reading;
        if (poller != nullptr && poller->latest(reading)) {
            snapshot.m_bReading = true;
            snapshot.m_dPower = reading.m_dPower;
            snapshot.m_strUnit = reading.m_strUnit;
            snapshot.m_dReadingTime = std::chrono::duration<double>(reading.m_tTime.time_since_epoch()).count();
        }
        // What a monitored poller read, else what a page asked for; a scrape asks nothing.
        snapshot.m_strIdn = poller != nullptr ? poller->idn() : std::string();
        if (snapshot.m_strIdn.empty()) {
            std::lock_guard<std::mutex> guard(m_cMutex);
            auto it = m_mapIdn.find(sensor.m_strSerial);
            if (it != m_mapIdn.end())
                snapshot.m_strIdn = it->second;
        }
        snapshots.push_back(std::move(snapshot));
    }
    reply.m_strType = METRICS_CONTENT_TYPE;
    reply.m_strBody = metricsText(snapshots, LBPMX_LAN_VERSION);
    reply.m_vecHeaders.emplace_back("Cache-Control", "no-store");
}

} // namespace LbPmxLan
