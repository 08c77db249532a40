// The page's families are built as prometheus-cpp MetricFamily values at each scrape, from the
// counts and readings that live elsewhere, and written by its TextSerializer: the library's own
// Counter and Gauge objects would keep a second copy of every count, behind a mutex per family.
#include "tools/lan/http/Metrics.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace LbPmxLan {

const char* const METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
typedef std::vector<ClientMetric::Label> TLabels;

constexpr double NS_PER_SECOND = 1e9;
constexpr double DBM_PER_WATT_DB = 30; // dBm = 10 log10(W) + 30

// The field of a comma-separated *IDN? answer (0 maker, 1 model, 2 serial, 3 firmware).
std::string idnField(const std::string& idn, int field)
{
    std::size_t at = 0;
    for (int i = 0; i < field; ++i) {
        at = idn.find(',', at);
        if (at == std::string::npos)
            return std::string();
        ++at;
    }
    std::size_t end = idn.find(',', at);
    return idn.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

MetricFamily family(const char* name, const char* help, MetricType type)
{
    MetricFamily f;
    f.name = name;
    f.help = help;
    f.type = type;
    return f;
}

void add(MetricFamily& f, const TLabels& labels, double value)
{
    ClientMetric m;
    m.label = labels;
    if (f.type == MetricType::Counter)
        m.counter.value = value;
    else
        m.gauge.value = value;
    f.metric.push_back(std::move(m));
}

double seconds(std::uint64_t ns)
{
    return static_cast<double>(ns) / NS_PER_SECOND;
}

void addSensors(const std::vector<CSensorSnapshot>& sensors, std::vector<MetricFamily>& out)
{
    MetricFamily info =
        family("lbpmx_sensor_info", "The sensor's identity from its *IDN? answer (always 1).", MetricType::Gauge);
    MetricFamily present =
        family("lbpmx_sensor_present", "1 while the sensor is plugged in, 0 after it left.", MetricType::Gauge);
    MetricFamily dbm =
        family("lbpmx_power_dbm", "The last power reading in dBm (only while readings are taken).", MetricType::Gauge);
    MetricFamily watts = family("lbpmx_power_watts", "The last power reading in watts (only while readings are taken).",
                                MetricType::Gauge);
    MetricFamily time = family("lbpmx_reading_timestamp_seconds",
                               "When the last power reading was taken, in seconds since 1970.", MetricType::Gauge);
    MetricFamily readings =
        family("lbpmx_readings_total", "Power readings the gateway's poller has taken.", MetricType::Counter);
    MetricFamily errors =
        family("lbpmx_sensor_errors_total",
               "Failed exchanges with the sensor by kind: refused command, time-out, unplug.", MetricType::Counter);
    MetricFamily busy = family("lbpmx_sensor_busy_seconds_total", "Time the sensor's turn was held by any client.",
                               MetricType::Counter);
    for (const CSensorSnapshot& sensor : sensors) {
        const std::string model = idnField(sensor.m_strIdn, 1);
        const TLabels labels = {{"sensor", sensor.m_strName}, {"serial", sensor.m_strSerial}, {"model", model}};
        TLabels infoLabels = labels;
        infoLabels.push_back({"manufacturer", idnField(sensor.m_strIdn, 0)});
        infoLabels.push_back({"firmware", idnField(sensor.m_strIdn, 3)});
        add(info, infoLabels, 1);
        add(present, labels, sensor.m_bPresent ? 1 : 0);
        if (sensor.m_bReading && sensor.m_bPresent) {
            const bool inDbm = sensor.m_strUnit == "DBM";
            const double w = inDbm ? std::pow(10.0, (sensor.m_dPower - DBM_PER_WATT_DB) / 10) : sensor.m_dPower;
            // A reading of 0 W or less has no level in dBm: that gauge is left out.
            if (inDbm || w > 0)
                add(dbm, labels, inDbm ? sensor.m_dPower : 10 * std::log10(w) + DBM_PER_WATT_DB);
            add(watts, labels, w);
            add(time, labels, sensor.m_dReadingTime);
        }
        const CSensorCounters& c = *sensor.m_pcCounters;
        add(readings, labels, static_cast<double>(c.m_nReadings.load(std::memory_order_relaxed)));
        for (unsigned kind = 0; kind < SENSOR_ERROR_COUNT; ++kind) {
            TLabels kindLabels = labels;
            kindLabels.push_back({"kind", sensorErrorName(static_cast<ESensorError>(kind))});
            add(errors, kindLabels, static_cast<double>(c.m_aErrors[kind].load(std::memory_order_relaxed)));
        }
        add(busy, labels, seconds(c.m_nBusyNs.load(std::memory_order_relaxed)));
    }
    for (MetricFamily* f : {&info, &present, &dbm, &watts, &time, &readings, &errors, &busy}) {
        if (!f->metric.empty())
            out.push_back(std::move(*f));
    }
}

void addProtocols(std::vector<MetricFamily>& out)
{
    MetricFamily open = family("lbpmx_connections", "Connections open now.", MetricType::Gauge);
    MetricFamily opened = family("lbpmx_connections_total", "Connections accepted.", MetricType::Counter);
    MetricFamily refused = family("lbpmx_connections_refused_total",
                                  "Connections closed at once, by reason: allow-list, limit.", MetricType::Counter);
    MetricFamily requests = family("lbpmx_requests_total", "Requests answered.", MetricType::Counter);
    MetricFamily durations =
        family("lbpmx_request_duration_seconds",
               "Time from a request to its answer, waits for the sensor's turn included.", MetricType::Histogram);
    for (unsigned p = 0; p < PROTOCOL_COUNT; ++p) {
        const CProtocolCounters& c = protocolCounters(static_cast<EProtocol>(p));
        const TLabels labels = {{"protocol", protocolName(static_cast<EProtocol>(p))}};
        add(open, labels, static_cast<double>(c.m_nOpen.load(std::memory_order_relaxed)));
        add(opened, labels, static_cast<double>(c.m_nOpened.load(std::memory_order_relaxed)));
        for (unsigned r = 0; r < REFUSAL_COUNT; ++r) {
            TLabels reason = labels;
            reason.push_back({"reason", refusalName(static_cast<ERefusal>(r))});
            add(refused, reason, static_cast<double>(c.m_aRefused[r].load(std::memory_order_relaxed)));
        }
        add(requests, labels, static_cast<double>(c.m_nRequests.load(std::memory_order_relaxed)));
        // The buckets are read one by one while requests go on: added up from this one reading,
        // they rise in order and end at the count, whatever came in between.
        ClientMetric h;
        h.label = labels;
        std::uint64_t total = 0;
        for (std::size_t b = 0; b <= DURATION_BOUNDS; ++b) {
            total += c.m_aDurations[b].load(std::memory_order_relaxed);
            ClientMetric::Bucket bucket;
            bucket.cumulative_count = total;
            bucket.upper_bound =
                b < DURATION_BOUNDS ? DURATION_BOUND_SECONDS[b] : std::numeric_limits<double>::infinity();
            h.histogram.bucket.push_back(bucket);
        }
        h.histogram.sample_count = total;
        h.histogram.sample_sum = seconds(c.m_nDurationNs.load(std::memory_order_relaxed));
        durations.metric.push_back(std::move(h));
    }
    for (MetricFamily* f : {&open, &opened, &refused, &requests, &durations})
        out.push_back(std::move(*f));
}

// The conventional process families, from /proc/self.
void addProcess(std::vector<MetricFamily>& out)
{
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    if (statm >> size >> resident) {
        MetricFamily f = family("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge);
        add(f, {}, resident * page);
        out.push_back(std::move(f));
    }
    std::error_code error;
    std::size_t fds = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++fds;
    if (!error) {
        MetricFamily f = family("process_open_fds", "Number of open file descriptors.", MetricType::Gauge);
        add(f, {}, static_cast<double>(fds > 0 ? fds - 1 : 0)); // less the one that lists them
        out.push_back(std::move(f));
    }
    // /proc/self/stat: the fields after the command's closing parenthesis start at field 3;
    // utime and stime are fields 14 and 15, starttime (ticks after boot) field 22.
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::size_t paren = stat.rfind(')');
    std::istringstream fields(paren == std::string::npos ? std::string() : stat.substr(paren + 1));
    std::vector<std::string> field;
    for (std::string word; fields >> word;)
        field.push_back(word);
    constexpr std::size_t FIRST = 3, UTIME = 14, STIME = 15, STARTTIME = 22;
    if (field.size() > STARTTIME - FIRST) {
        MetricFamily cpu =
            family("process_cpu_seconds_total", "Total user and system CPU time in seconds.", MetricType::Counter);
        add(cpu, {}, (std::stod(field[UTIME - FIRST]) + std::stod(field[STIME - FIRST])) / ticks);
        out.push_back(std::move(cpu));
        std::ifstream procStat("/proc/stat");
        for (std::string line; std::getline(procStat, line);) {
            if (line.compare(0, 6, "btime ") == 0) {
                MetricFamily start = family("process_start_time_seconds",
                                            "Start time of the process since 1970 in seconds.", MetricType::Gauge);
                add(start, {}, std::stod(line.substr(6)) + std::stod(field[STARTTIME - FIRST]) / ticks);
                out.push_back(std::move(start));
            }
        }
    }
}

} // namespace

std::string metricsText(const std::vector<CSensorSnapshot>& sensors, const std::string& version)
{
    std::vector<MetricFamily> families;
    addSensors(sensors, families);
    addProtocols(families);
    addProcess(families);
    MetricFamily build = family("lbpmx_build_info", "The gateway's version (always 1).", MetricType::Gauge);
    add(build, {{"version", version}}, 1);
    families.push_back(std::move(build));
    return prometheus::TextSerializer().Serialize(families);
}

} // namespace LbPmxLan
