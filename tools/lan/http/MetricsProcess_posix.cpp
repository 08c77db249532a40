// The conventional process families on Linux, from /proc/self.
#include "tools/lan/http/Metrics.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace LbPmxLan {

void addProcessFamilies(std::vector<CMetricFamily>& out)
{
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    if (statm >> size >> resident) {
        CMetricFamily f =
            metricFamily("process_resident_memory_bytes", "Resident memory size in bytes.", EMetricType::Gauge);
        addSample(f, {}, resident * page);
        out.push_back(std::move(f));
    }
    std::error_code error;
    std::size_t fds = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++fds;
    if (!error) {
        CMetricFamily f = metricFamily("process_open_fds", "Number of open file descriptors.", EMetricType::Gauge);
        addSample(f, {}, static_cast<double>(fds > 0 ? fds - 1 : 0)); // less the one that lists them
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
        CMetricFamily cpu = metricFamily("process_cpu_seconds_total", "Total user and system CPU time in seconds.",
                                         EMetricType::Counter);
        addSample(cpu, {}, (std::stod(field[UTIME - FIRST]) + std::stod(field[STIME - FIRST])) / ticks);
        out.push_back(std::move(cpu));
        std::ifstream procStat("/proc/stat");
        for (std::string line; std::getline(procStat, line);) {
            if (line.compare(0, 6, "btime ") == 0) {
                CMetricFamily start =
                    metricFamily("process_start_time_seconds", "Start time of the process since 1970 in seconds.",
                                 EMetricType::Gauge);
                addSample(start, {}, std::stod(line.substr(6)) + std::stod(field[STARTTIME - FIRST]) / ticks);
                out.push_back(std::move(start));
            }
        }
    }
}

} // namespace LbPmxLan
