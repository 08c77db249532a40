// The monitoring counts, the monitoring settings and (where prometheus-cpp is built) the text
// of /metrics, without sockets or sensors. The page of a running gateway is judged by promtool
// and a real Prometheus in tests/tools/lan/metrics (scripts/checks/metrics.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Counters.h"
#include "tools/lan/http/Metrics.h"

using namespace LbPmxLan;

namespace {

bool parse(std::vector<const char*> args, CLanConfig& config, std::string& error)
{
    args.insert(args.begin(), "lbpmx-lan");
    bool help = false;
    return parseConfig(static_cast<int>(args.size()), const_cast<char**>(args.data()), config, error, help);
}

TEST(LanMonitorConfig, SensorsAndIntervalAreParsedAndBadValuesRefused)
{
    CLanConfig defaults;
    EXPECT_EQ(defaults.m_strMonitor, "");
    EXPECT_EQ(defaults.m_nMonitorIntervalMs, 1000u);
    std::string error;
    const std::map<std::string, std::string> good = {
        {"all", "all"}, {"none", ""}, {"inst0", "inst0"}, {"inst2, inst0", "inst2,inst0"}, {"inst007", "inst7"}};
    for (const auto& entry : good) {
        CLanConfig config;
        ASSERT_TRUE(parse({"--monitor", entry.first.c_str()}, config, error)) << entry.first << ": " << error;
        EXPECT_EQ(config.m_strMonitor, entry.second) << entry.first;
    }
    for (const char* bad : {"", "inst", "instx", "sensor0", "inst0,", "inst0,,inst1", "All", "inst99999"}) {
        CLanConfig config;
        EXPECT_FALSE(parse({"--monitor", bad}, config, error)) << bad;
        EXPECT_EQ(error, std::string("bad value for monitor: ") + bad);
    }
    const std::map<std::string, unsigned> intervals = {{"0.1", 100}, {"1.5", 1500}, {"3600", 3600000}, {"2", 2000}};
    for (const auto& entry : intervals) {
        CLanConfig config;
        ASSERT_TRUE(parse({"--monitor-interval", entry.first.c_str()}, config, error)) << entry.first;
        EXPECT_EQ(config.m_nMonitorIntervalMs, entry.second) << entry.first;
    }
    for (const char* bad : {"0", "0.09", "3601", "1s", "", "nan", "-1"}) {
        CLanConfig config;
        EXPECT_FALSE(parse({"--monitor-interval", bad}, config, error)) << bad;
        EXPECT_EQ(error, std::string("bad value for monitor-interval: ") + bad + " (0.1 to 3600)");
    }
    // The file's keys are the options' names.
    CLanConfig fromFile;
    ASSERT_TRUE(applyConfigLine("monitor = inst1,inst3", fromFile, error)) << error;
    ASSERT_TRUE(applyConfigLine("monitor-interval = 0.25", fromFile, error)) << error;
    EXPECT_EQ(fromFile.m_nMonitorIntervalMs, 250u);
    EXPECT_TRUE(monitors(fromFile.m_strMonitor, 1));
    EXPECT_TRUE(monitors(fromFile.m_strMonitor, 3));
    EXPECT_FALSE(monitors(fromFile.m_strMonitor, 13)); // inst13 holds "inst1" but is another name
    EXPECT_FALSE(monitors(fromFile.m_strMonitor, 0));
    EXPECT_TRUE(monitors("all", 42));
    EXPECT_FALSE(monitors("", 0));
}

TEST(LanCounters, DurationsLandInTheirBucketsBoundsIncluded)
{
    CProtocolCounters counters;
    using std::chrono::duration_cast;
    using std::chrono::steady_clock;
    auto after = [](double seconds) {
        return duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
    };
    counters.request(after(0));                         // bucket 0
    counters.request(after(DURATION_BOUND_SECONDS[0])); // an upper bound is in its own bucket
    counters.request(after(0.0006));                    // bucket 1
    counters.request(after(0.9));                       // bucket 10 (le 1)
    counters.request(after(11));                        // past the last bound: +Inf
    EXPECT_EQ(counters.m_aDurations[0].load(), 2u);
    EXPECT_EQ(counters.m_aDurations[1].load(), 1u);
    EXPECT_EQ(counters.m_aDurations[10].load(), 1u);
    EXPECT_EQ(counters.m_aDurations[DURATION_BOUNDS].load(), 1u);
    EXPECT_EQ(counters.m_nRequests.load(), 5u);
    EXPECT_NEAR(static_cast<double>(counters.m_nDurationNs.load()) / 1e9, 0 + 0.0005 + 0.0006 + 0.9 + 11, 1e-6);
    for (std::size_t b = 1; b < DURATION_BOUNDS; ++b)
        EXPECT_LT(DURATION_BOUND_SECONDS[b - 1], DURATION_BOUND_SECONDS[b]);
    EXPECT_STREQ(protocolName(EProtocol::Hislip), "hislip");
    EXPECT_STREQ(protocolName(EProtocol::Socket), "socket");
    EXPECT_STREQ(refusalName(ERefusal::AllowList), "allow-list");
    EXPECT_STREQ(sensorErrorName(ESensorError::Unplug), "unplug");
}

TEST(LanCounters, ATimedRequestCountsOnceWhetherDoneOrDestroyed)
{
    CProtocolCounters& counters = protocolCounters(EProtocol::Vxi11);
    const std::uint64_t before = counters.m_nRequests.load();
    {
        CRequestTimer timer(EProtocol::Vxi11);
        timer.done(); // the answer is ready
        EXPECT_EQ(counters.m_nRequests.load(), before + 1);
        timer.done();
    }
    EXPECT_EQ(counters.m_nRequests.load(), before + 1);
    {
        CRequestTimer timer(EProtocol::Vxi11); // left early, without an answer
    }
    EXPECT_EQ(counters.m_nRequests.load(), before + 2);
}

TEST(LanCounters, ThreadsCountWithoutLosingAny)
{
    constexpr int THREADS = 8;
    constexpr int EACH = 20000;
    CProtocolCounters counters;
    CSensorCounters sensor;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < EACH; ++i) {
                counters.opened();
                counters.request(std::chrono::microseconds(i % 3000));
                sensor.busy(std::chrono::nanoseconds(1));
                sensor.error(ESensorError::Timeout);
                counters.closed();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::uint64_t inBuckets = 0;
    for (const auto& bucket : counters.m_aDurations)
        inBuckets += bucket.load();
    EXPECT_EQ(counters.m_nRequests.load(), static_cast<std::uint64_t>(THREADS * EACH));
    EXPECT_EQ(inBuckets, static_cast<std::uint64_t>(THREADS * EACH));
    EXPECT_EQ(counters.m_nOpened.load(), static_cast<std::uint64_t>(THREADS * EACH));
    EXPECT_EQ(counters.m_nOpen.load(), 0);
    EXPECT_EQ(sensor.m_nBusyNs.load(), static_cast<std::uint64_t>(THREADS * EACH));
    EXPECT_EQ(sensor.m_aErrors[static_cast<unsigned>(ESensorError::Timeout)].load(),
              static_cast<std::uint64_t>(THREADS * EACH));
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l == line)
            return true;
    return false;
}

bool startsWithAny(const std::vector<std::string>& lines, const std::string& start)
{
    for (const auto& l : lines)
        if (l.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

TEST(LanMetricsText, LabelsAreEscapedAndUnitsConverted)
{
    auto counters = std::make_shared<CSensorCounters>();
    counters->m_nReadings = 7;
    counters->error(ESensorError::Refused);
    counters->busy(std::chrono::milliseconds(1500));
    CSensorSnapshot hostile;
    hostile.m_strName = "inst0";
    hostile.m_strSerial = "A\"B\\C\nD";
    hostile.m_strIdn = "Q\"uote\\Co,M\n1,A\"B\\C\nD,1.0";
    hostile.m_bPresent = true;
    hostile.m_bReading = true;
    hostile.m_dPower = 0.001; // 1 mW
    hostile.m_strUnit = "W";
    hostile.m_dReadingTime = 1700000000.5;
    hostile.m_pcCounters = counters;
    CSensorSnapshot zero = hostile;
    zero.m_strName = "inst1";
    zero.m_strSerial = "2";
    zero.m_strIdn = "";
    zero.m_dPower = 0; // 0 W: no level in dBm
    CSensorSnapshot resting = zero;
    resting.m_strName = "inst2";
    resting.m_strSerial = "3";
    resting.m_bReading = false; // no poller running: no power gauges
    CSensorSnapshot gone = zero;
    gone.m_strName = "inst3";
    gone.m_strSerial = "4";
    gone.m_bPresent = false; // an unplugged sensor's last reading is not shown
    const std::vector<std::string> lines = linesOf(metricsText({hostile, zero, resting, gone}, "1.2.3.4"));

    const std::string labels = "{sensor=\"inst0\",serial=\"A\\\"B\\\\C\\nD\",model=\"M\\n1\"}";
    EXPECT_TRUE(has(lines,
                    "lbpmx_sensor_info{sensor=\"inst0\",serial=\"A\\\"B\\\\C\\nD\",model=\"M\\n1\","
                    "manufacturer=\"Q\\\"uote\\\\Co\",firmware=\"1.0\"} 1"));
    EXPECT_TRUE(has(lines, "lbpmx_sensor_present" + labels + " 1"));
    EXPECT_TRUE(has(lines, "lbpmx_power_watts" + labels + " 0.001"));
    EXPECT_TRUE(has(lines, "lbpmx_power_dbm" + labels + " 0"));
    EXPECT_TRUE(has(lines, "lbpmx_reading_timestamp_seconds" + labels + " 1700000000.5"));
    EXPECT_TRUE(has(lines, "lbpmx_readings_total" + labels + " 7"));
    EXPECT_TRUE(has(lines, "lbpmx_sensor_busy_seconds_total" + labels + " 1.5"));
    EXPECT_TRUE(has(lines,
                    "lbpmx_sensor_errors_total{sensor=\"inst0\",serial=\"A\\\"B\\\\C\\nD\",model=\"M\\n1\","
                    "kind=\"refused\"} 1"));
    EXPECT_TRUE(
        has(lines, "lbpmx_sensor_info{sensor=\"inst1\",serial=\"2\",model=\"\",manufacturer=\"\",firmware=\"\"} 1"));
    EXPECT_TRUE(has(lines, "lbpmx_power_watts{sensor=\"inst1\",serial=\"2\",model=\"\"} 0"));
    EXPECT_FALSE(startsWithAny(lines, "lbpmx_power_dbm{sensor=\"inst1\""));
    for (const char* absent : {"inst2", "inst3"}) {
        for (const char* family : {"lbpmx_power_dbm", "lbpmx_power_watts", "lbpmx_reading_timestamp_seconds"})
            EXPECT_FALSE(startsWithAny(lines, std::string(family) + "{sensor=\"" + absent + "\"")) << family;
    }
    EXPECT_TRUE(has(lines, "lbpmx_sensor_present{sensor=\"inst3\",serial=\"4\",model=\"\"} 0"));
    EXPECT_TRUE(has(lines, "lbpmx_build_info{version=\"1.2.3.4\"} 1"));
    for (const char* family : {"lbpmx_connections", "lbpmx_requests_total"}) {
        for (const char* protocol : {"vxi11", "socket", "hislip", "http"})
            EXPECT_TRUE(startsWithAny(lines, std::string(family) + "{protocol=\"" + protocol + "\"}")) << family;
    }
    // No line breaks inside a sample, and no carriage returns at all.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_TRUE(line.empty() || line[0] == '#' || line.find("lbpmx_") == 0 || line.find("process_") == 0) << line;
    }
}

TEST(LanMetricsText, EveryFamilyHasHelpAndTypeAndHistogramsEndAtTheirCount)
{
    protocolCounters(EProtocol::Hislip).request(std::chrono::milliseconds(2));
    protocolCounters(EProtocol::Hislip).request(std::chrono::seconds(20));
    const std::vector<std::string> lines = linesOf(metricsText({}, "x"));
    std::set<std::string> helped, typed, sampled;
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string hash, kind, name;
        if (line.compare(0, 7, "# HELP ") == 0 && (in >> hash >> kind >> name))
            EXPECT_TRUE(helped.insert(name).second) << "HELP twice: " << name;
        else if (line.compare(0, 7, "# TYPE ") == 0 && (in >> hash >> kind >> name))
            EXPECT_TRUE(typed.insert(name).second) << "TYPE twice: " << name;
        else if (!line.empty())
            sampled.insert(line.substr(0, line.find_first_of("{ ")));
    }
    EXPECT_EQ(helped, typed);
    for (const auto& name : sampled) {
        std::string base = name;
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            const std::string s(suffix);
            if (!typed.count(base) && base.size() > s.size() && base.compare(base.size() - s.size(), s.size(), s) == 0)
                base = base.substr(0, base.size() - s.size());
        }
        EXPECT_TRUE(typed.count(base)) << name << " has no TYPE";
    }
    for (const char* process : {"process_resident_memory_bytes", "process_open_fds", "process_cpu_seconds_total",
                                "process_start_time_seconds"})
        EXPECT_TRUE(typed.count(process)) << process;
    // The hislip histogram: cumulative, in order, ending at +Inf with the count.
    std::vector<std::string> buckets;
    for (const auto& line : lines) {
        if (line.compare(0, 56, "lbpmx_request_duration_seconds_bucket{protocol=\"hislip\",") == 0)
            buckets.push_back(line);
    }
    ASSERT_EQ(buckets.size(), DURATION_BOUNDS + 1);
    EXPECT_EQ(buckets.back(), "lbpmx_request_duration_seconds_bucket{protocol=\"hislip\",le=\"+Inf\"} 2");
    EXPECT_EQ(buckets[DURATION_BOUNDS - 1], "lbpmx_request_duration_seconds_bucket{protocol=\"hislip\",le=\"10\"} 1");
    EXPECT_EQ(buckets[2], "lbpmx_request_duration_seconds_bucket{protocol=\"hislip\",le=\"0.0025\"} 1");
    EXPECT_EQ(buckets[1], "lbpmx_request_duration_seconds_bucket{protocol=\"hislip\",le=\"0.001\"} 0");
    EXPECT_TRUE(has(lines, "lbpmx_request_duration_seconds_count{protocol=\"hislip\"} 2"));
}

#if defined(LBPMX_LAN_PROMETHEUS_CPP)
// Everything but the process's lines, whose values change between two pages.
std::string withoutProcess(const std::string& text)
{
    std::string out;
    for (const auto& line : linesOf(text)) {
        if (line.find("process_") == std::string::npos)
            out += line + "\n";
    }
    return out;
}
#endif

TEST(LanMetricsText, TheWindowsWriterWritesWhatTheLibraryWrites)
{
    // Hostile texts, a W reading, a histogram with counts: the built-in writer's page (the
    // Windows build's) must be the library's byte for byte (on Linux, where both are built).
    auto counters = std::make_shared<CSensorCounters>();
    counters->m_nReadings = 123456789;
    counters->busy(std::chrono::nanoseconds(1234567891));
    CSensorSnapshot sensor;
    sensor.m_strName = "inst0";
    sensor.m_strSerial = "x\"y\\z\nw";
    sensor.m_strIdn = "A,B\\,C,D\"";
    sensor.m_bPresent = true;
    sensor.m_bReading = true;
    sensor.m_dPower = 3.3e-7;
    sensor.m_strUnit = "W";
    sensor.m_dReadingTime = 1796745246.811027;
    sensor.m_pcCounters = counters;
    protocolCounters(EProtocol::Http).request(std::chrono::microseconds(700));
    const std::string written = writeMetricsText(metricFamilies({sensor}, "9.8.7.6"));
    EXPECT_NE(written.find("lbpmx_power_watts{sensor=\"inst0\",serial=\"x\\\"y\\\\z\\nw\",model=\"B\\\\\"} "
                           "3.3e-07\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("lbpmx_readings_total{sensor=\"inst0\",serial=\"x\\\"y\\\\z\\nw\",model=\"B\\\\\"} "
                           "123456789\n"),
              std::string::npos);
    EXPECT_NE(written.find("\"} 1796745246.811027\n"), std::string::npos);
    EXPECT_NE(written.find("lbpmx_request_duration_seconds_bucket{protocol=\"http\",le=\"+Inf\"} "), std::string::npos);
#if defined(LBPMX_LAN_PROMETHEUS_CPP)
    EXPECT_EQ(withoutProcess(written), withoutProcess(metricsText({sensor}, "9.8.7.6")));
#endif
}

} // namespace
