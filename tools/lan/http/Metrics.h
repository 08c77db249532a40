// The /metrics page: the gateway's sensors, protocols and process in the Prometheus text
// exposition format (version 0.0.4). A scrape never talks to a sensor: it reports the counts of
// tools/lan/transport/Counters.h and the last reading a poller took, with its time (no sample
// timestamps, so that Prometheus marks a vanished series stale). OpenMetrics is not offered.
// The families are built here (Metrics.cpp) and written by prometheus-cpp's core library (its
// TextSerializer: HELP and TYPE lines, number format, label escaping) where the build has it
// (Linux, LBPMX_LAN_PROMETHEUS_CPP); the Windows build, for which prometheus-cpp has no MinGW
// build, writes the same text with writeMetricsText, which the tests hold to the library's
// output. The process families come from /proc/self on Linux and the process's times, memory
// counters and handle count on Windows (MetricsProcess_*.cpp).
#ifndef LBPMX_LAN_METRICS_H
#define LBPMX_LAN_METRICS_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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

enum class EMetricType { Counter, Gauge, Histogram };

typedef std::vector<std::pair<std::string, std::string>> TMetricLabels; // name, value (raw)

struct CMetricBucket {
    double m_dUpper; // +infinity for the last
    std::uint64_t m_nCumulative;
};

struct CMetricSample {
    TMetricLabels m_vecLabels;
    double m_dValue = 0;                     // a counter's or gauge's value; a histogram's sum
    std::vector<CMetricBucket> m_vecBuckets; // a histogram's, ascending, ending at +Inf
    std::uint64_t m_nCount = 0;              // a histogram's
};

struct CMetricFamily {
    std::string m_strName;
    std::string m_strHelp; // written as is: no backslash or line feed
    EMetricType m_eType = EMetricType::Gauge;
    std::vector<CMetricSample> m_vecSamples;
};

// The media type of the page.
extern const char* const METRICS_CONTENT_TYPE;

CMetricFamily metricFamily(const char* name, const char* help, EMetricType type);
void addSample(CMetricFamily& family, const TMetricLabels& labels, double value);

// The page's families: the sensors' (those with no sample left out), the protocols', the
// process's and lbpmx_build_info.
std::vector<CMetricFamily> metricFamilies(const std::vector<CSensorSnapshot>& sensors, const std::string& version);
// Appends the process families this platform can tell.
void addProcessFamilies(std::vector<CMetricFamily>& families);
// The text format written by this unit's own writer (the Windows build's).
std::string writeMetricsText(const std::vector<CMetricFamily>& families);
// The whole page, written by prometheus-cpp where the build has it, else by writeMetricsText.
std::string metricsText(const std::vector<CSensorSnapshot>& sensors, const std::string& version);

} // namespace LbPmxLan

#endif
