// The page's families, built at each scrape from the counts and readings that live elsewhere
// (prometheus-cpp's own Counter and Gauge objects would keep a second copy of every count,
// behind a mutex per family); written by MetricsText*.cpp, the process's by MetricsProcess_*.cpp.
#include "tools/lan/http/Metrics.h"

#include <cmath>
#include <limits>

#include "tools/lan/core/Idn.h"

namespace LbPmxLan {

namespace {

typedef EMetricType MetricType;

constexpr double NS_PER_SECOND = 1e9;
constexpr double DBM_PER_WATT_DB = 30; // dBm = 10 log10(W) + 30

double seconds(std::uint64_t ns)
{
    return static_cast<double>(ns) / NS_PER_SECOND;
}

void addSensors(const std::vector<CSensorSnapshot>& sensors, std::vector<CMetricFamily>& out)
{
    CMetricFamily info =
        metricFamily("lbpmx_sensor_info", "The sensor's identity from its *IDN? answer (always 1).", MetricType::Gauge);
    CMetricFamily present =
        metricFamily("lbpmx_sensor_present", "1 while the sensor is plugged in, 0 after it left.", MetricType::Gauge);
    CMetricFamily dbm = metricFamily(
        "lbpmx_power_dbm", "The last power reading in dBm (only while readings are taken).", MetricType::Gauge);
    CMetricFamily watts = metricFamily(
        "lbpmx_power_watts", "The last power reading in watts (only while readings are taken).", MetricType::Gauge);
    CMetricFamily time =
        metricFamily("lbpmx_reading_timestamp_seconds", "When the last power reading was taken, in seconds since 1970.",
                     MetricType::Gauge);
    CMetricFamily readings =
        metricFamily("lbpmx_readings_total", "Power readings the gateway's poller has taken.", MetricType::Counter);
    CMetricFamily errors = metricFamily("lbpmx_sensor_errors_total",
                                        "Failed exchanges with the sensor by kind: refused command, time-out, unplug.",
                                        MetricType::Counter);
    CMetricFamily busy = metricFamily("lbpmx_sensor_busy_seconds_total",
                                      "Time the sensor's turn was held by any client.", MetricType::Counter);
    for (const CSensorSnapshot& sensor : sensors) {
        const std::string model = idnField(sensor.m_strIdn, 1);
        const TMetricLabels labels = {{"sensor", sensor.m_strName}, {"serial", sensor.m_strSerial}, {"model", model}};
        TMetricLabels infoLabels = labels;
        infoLabels.push_back({"manufacturer", idnField(sensor.m_strIdn, 0)});
        infoLabels.push_back({"firmware", idnField(sensor.m_strIdn, 3)});
        addSample(info, infoLabels, 1);
        addSample(present, labels, sensor.m_bPresent ? 1 : 0);
        if (sensor.m_bReading && sensor.m_bPresent) {
            const bool inDbm = sensor.m_strUnit == "DBM";
            const double w = inDbm ? std::pow(10.0, (sensor.m_dPower - DBM_PER_WATT_DB) / 10) : sensor.m_dPower;
            // A reading of 0 W or less has no level in dBm: that gauge is left out.
            if (inDbm || w > 0)
                addSample(dbm, labels, inDbm ? sensor.m_dPower : 10 * std::log10(w) + DBM_PER_WATT_DB);
            addSample(watts, labels, w);
            addSample(time, labels, sensor.m_dReadingTime);
        }
        const CSensorCounters& c = *sensor.m_pcCounters;
        addSample(readings, labels, static_cast<double>(c.m_nReadings.load(std::memory_order_relaxed)));
        for (unsigned kind = 0; kind < SENSOR_ERROR_COUNT; ++kind) {
            TMetricLabels kindLabels = labels;
            kindLabels.push_back({"kind", sensorErrorName(static_cast<ESensorError>(kind))});
            addSample(errors, kindLabels, static_cast<double>(c.m_aErrors[kind].load(std::memory_order_relaxed)));
        }
        addSample(busy, labels, seconds(c.m_nBusyNs.load(std::memory_order_relaxed)));
    }
    for (CMetricFamily* f : {&info, &present, &dbm, &watts, &time, &readings, &errors, &busy}) {
        if (!f->m_vecSamples.empty())
            out.push_back(std::move(*f));
    }
}

void addProtocols(std::vector<CMetricFamily>& out)
{
    CMetricFamily open = metricFamily("lbpmx_connections", "Connections open now.", MetricType::Gauge);
    CMetricFamily opened = metricFamily("lbpmx_connections_total", "Connections accepted.", MetricType::Counter);
    CMetricFamily refused =
        metricFamily("lbpmx_connections_refused_total", "Connections closed at once, by reason: allow-list, limit.",
                     MetricType::Counter);
    CMetricFamily requests = metricFamily("lbpmx_requests_total", "Requests answered.", MetricType::Counter);
    CMetricFamily durations =
        metricFamily("lbpmx_request_duration_seconds",
                     "Time from a request to its answer, waits for the sensor's turn included.", MetricType::Histogram);
    for (unsigned p = 0; p < PROTOCOL_COUNT; ++p) {
        const CProtocolCounters& c = protocolCounters(static_cast<EProtocol>(p));
        const TMetricLabels labels = {{"protocol", protocolName(static_cast<EProtocol>(p))}};
        addSample(open, labels, static_cast<double>(c.m_nOpen.load(std::memory_order_relaxed)));
        addSample(opened, labels, static_cast<double>(c.m_nOpened.load(std::memory_order_relaxed)));
        for (unsigned r = 0; r < REFUSAL_COUNT; ++r) {
            TMetricLabels reason = labels;
            reason.push_back({"reason", refusalName(static_cast<ERefusal>(r))});
            addSample(refused, reason, static_cast<double>(c.m_aRefused[r].load(std::memory_order_relaxed)));
        }
        addSample(requests, labels, static_cast<double>(c.m_nRequests.load(std::memory_order_relaxed)));
        // The buckets are read one by one while requests go on: added up from this one reading,
        // they rise in order and end at the count, whatever came in between.
        CMetricSample h;
        h.m_vecLabels = labels;
        std::uint64_t total = 0;
        for (std::size_t b = 0; b <= DURATION_BOUNDS; ++b) {
            total += c.m_aDurations[b].load(std::memory_order_relaxed);
            const double upper =
                b < DURATION_BOUNDS ? DURATION_BOUND_SECONDS[b] : std::numeric_limits<double>::infinity();
            h.m_vecBuckets.push_back({upper, total});
        }
        h.m_nCount = total;
        h.m_dValue = seconds(c.m_nDurationNs.load(std::memory_order_relaxed)); // the sum
        durations.m_vecSamples.push_back(std::move(h));
    }
    for (CMetricFamily* f : {&open, &opened, &refused, &requests, &durations})
        out.push_back(std::move(*f));
}

} // namespace

CMetricFamily metricFamily(const char* name, const char* help, EMetricType type)
{
    CMetricFamily f;
    f.m_strName = name;
    f.m_strHelp = help;
    f.m_eType = type;
    return f;
}

void addSample(CMetricFamily& f, const TMetricLabels& labels, double value)
{
    CMetricSample sample;
    sample.m_vecLabels = labels;
    sample.m_dValue = value;
    f.m_vecSamples.push_back(std::move(sample));
}

std::vector<CMetricFamily> metricFamilies(const std::vector<CSensorSnapshot>& sensors, const std::string& version)
{
    std::vector<CMetricFamily> families;
    addSensors(sensors, families);
    addProtocols(families);
    addProcessFamilies(families);
    CMetricFamily build = metricFamily("lbpmx_build_info", "The gateway's version (always 1).", MetricType::Gauge);
    addSample(build, {{"version", version}}, 1);
    families.push_back(std::move(build));
    return families;
}

} // namespace LbPmxLan
