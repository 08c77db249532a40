#include "tools/lan/transport/Counters.h"

namespace LbPmxLan {

// From half a millisecond (an answer from the sensor's own buffer) to 10 s (the longest write
// plus a turn wait), roughly doubling.
const std::array<double, DURATION_BOUNDS> DURATION_BOUND_SECONDS = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                                    0.05,   0.1,   0.25,   0.5,   1,    10};

namespace {

std::array<CProtocolCounters, PROTOCOL_COUNT> s_aProtocols;

} // namespace

const char* protocolName(EProtocol protocol)
{
    static const char* const NAMES[PROTOCOL_COUNT] = {"vxi11", "socket", "hislip", "http"};
    return NAMES[static_cast<unsigned>(protocol)];
}

const char* refusalName(ERefusal reason)
{
    return reason == ERefusal::AllowList ? "allow-list" : "limit";
}

const char* sensorErrorName(ESensorError kind)
{
    static const char* const NAMES[SENSOR_ERROR_COUNT] = {"refused", "timeout", "unplug"};
    return NAMES[static_cast<unsigned>(kind)];
}

CProtocolCounters& protocolCounters(EProtocol protocol)
{
    return s_aProtocols[static_cast<unsigned>(protocol)];
}

void CProtocolCounters::request(std::chrono::steady_clock::duration duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    std::size_t bucket = 0;
    while (bucket < DURATION_BOUNDS && seconds > DURATION_BOUND_SECONDS[bucket])
        ++bucket;
    m_aDurations[bucket].fetch_add(1, std::memory_order_relaxed);
    m_nDurationNs.fetch_add(static_cast<std::uint64_t>(std::chrono::nanoseconds(duration).count()),
                            std::memory_order_relaxed);
    m_nRequests.fetch_add(1, std::memory_order_relaxed);
}

void CSensorCounters::busy(std::chrono::steady_clock::duration held)
{
    m_nBusyNs.fetch_add(static_cast<std::uint64_t>(std::chrono::nanoseconds(held).count()), std::memory_order_relaxed);
}

} // namespace LbPmxLan
