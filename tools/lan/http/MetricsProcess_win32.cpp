// The conventional process families on Windows: the working set, the handle count (what
// Prometheus's own clients report as open descriptors there), the processor times and the
// creation time of the process.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "tools/lan/http/Metrics.h"

namespace LbPmxLan {

namespace {

constexpr double FILETIME_UNITS_PER_SECOND = 1e7;                      // 100 ns
constexpr unsigned long long FILETIME_AT_1970 = 116444736000000000ull; // 1601 to 1970 in 100 ns

unsigned long long units(const FILETIME& time)
{
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace

void addProcessFamilies(std::vector<CMetricFamily>& out)
{
    HANDLE self = GetCurrentProcess();
    PROCESS_MEMORY_COUNTERS memory = {};
    if (GetProcessMemoryInfo(self, &memory, sizeof memory)) {
        CMetricFamily f =
            metricFamily("process_resident_memory_bytes", "Resident memory size in bytes.", EMetricType::Gauge);
        addSample(f, {}, static_cast<double>(memory.WorkingSetSize));
        out.push_back(std::move(f));
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(self, &handles)) {
        CMetricFamily f = metricFamily("process_open_fds", "Number of open handles.", EMetricType::Gauge);
        addSample(f, {}, static_cast<double>(handles));
        out.push_back(std::move(f));
    }
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(self, &created, &exited, &kernel, &user)) {
        CMetricFamily cpu = metricFamily("process_cpu_seconds_total", "Total user and system CPU time in seconds.",
                                         EMetricType::Counter);
        addSample(cpu, {}, static_cast<double>(units(kernel) + units(user)) / FILETIME_UNITS_PER_SECOND);
        out.push_back(std::move(cpu));
        CMetricFamily start = metricFamily("process_start_time_seconds",
                                           "Start time of the process since 1970 in seconds.", EMetricType::Gauge);
        addSample(start, {}, static_cast<double>(units(created) - FILETIME_AT_1970) / FILETIME_UNITS_PER_SECOND);
        out.push_back(std::move(start));
    }
}

} // namespace LbPmxLan
