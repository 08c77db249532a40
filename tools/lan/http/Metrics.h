// The /metrics page: the gateway's sensors, protocols and process in the Prometheus text
// exposition format (version 0.0.4), written by prometheus-cpp's core library (its
// TextSerializer: HELP and TYPE lines, number format, label escaping). A scrape never talks to
// a sensor: it reports the counts of tools/lan/transport/Counters.h and the last reading a
// poller took, with its time (no sample timestamps, so that Prometheus marks a vanished series
// stale). OpenMetrics is not offered: the library writes only the text format.
// The Windows build has no prometheus-cpp: there the page is left out (404) and this unit is
// not built (LBPMX_LAN_METRICS undefined); see README "Monitoring".
#ifndef LBPMX_LAN_METRICS_H
#define LBPMX_LAN_METRICS_H

#include <memory>
#include <string>
#include <vector>

#include "tools/lan/transport/Counters.h"

namespace LbPmxLan {

// What the page says of one sensor, gathered without asking it anything.
struct CSensorSnapshot {
    std::string m_strName; // instN
    std::string m_strSerial;
    std::string m_strIdn; // the *IDN? answer when known, else empty
    bool m_bPresent = false;
    bool m_bReading = false; // a poller runs and has a reading:
    double m_dPower = 0;
    std::string m_strUnit;     // "DBM" or "W"
    double m_dReadingTime = 0; // seconds since 1970
    std::shared_ptr<const CSensorCounters> m_pcCounters;
};

// The media type of the page.
extern const char* const METRICS_CONTENT_TYPE;

// The whole page: the sensors' families, the protocols', the process's and lbpmx_build_info.
std::string metricsText(const std::vector<CSensorSnapshot>& sensors, const std::string& version);

} // namespace LbPmxLan

#endif
