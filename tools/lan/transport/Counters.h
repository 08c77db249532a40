// The gateway's counts for monitoring, bumped by the transport, the core and every protocol and
// read by the /metrics page (tools/lan/http/Metrics.*). Every count is a relaxed atomic: no
// lock, no allocation, nothing shared between sensors, so counting costs nothing on the
// measured paths. A protocol's counts are one array entry (EProtocol, hislip included): a new
// server counts its connections and refusals with CListener::setProtocol(EProtocol::X) and each
// request with a CRequestTimer; /metrics lists every protocol. A sensor's counts live with the
// sensor (CSensor::m_pcCounters) and outlive its unplugging.
#ifndef LBPMX_LAN_COUNTERS_H
#define LBPMX_LAN_COUNTERS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace LbPmxLan {

enum class EProtocol : unsigned { Vxi11, Socket, Hislip, Http };
constexpr std::size_t PROTOCOL_COUNT = 4;
// "vxi11", "socket", "hislip", "http": the value of the `protocol` label.
const char* protocolName(EProtocol protocol);

// Why a listener closed a connection at once (the `reason` label).
enum class ERefusal : unsigned { AllowList, Limit };
constexpr std::size_t REFUSAL_COUNT = 2;
const char* refusalName(ERefusal reason); // "allow-list", "limit"

// A sensor's failed exchanges (the `kind` label).
enum class ESensorError : unsigned { Refused, Timeout, Unplug };
constexpr std::size_t SENSOR_ERROR_COUNT = 3;
const char* sensorErrorName(ESensorError kind); // "refused", "timeout", "unplug"

// Upper bounds (seconds) of the request duration histogram's buckets, ascending; one more
// bucket past the last holds the rest (+Inf).
constexpr std::size_t DURATION_BOUNDS = 12;
extern const std::array<double, DURATION_BOUNDS> DURATION_BOUND_SECONDS;

struct CProtocolCounters {
    std::atomic<std::int64_t> m_nOpen{0};
    std::atomic<std::uint64_t> m_nOpened{0};
    std::array<std::atomic<std::uint64_t>, REFUSAL_COUNT> m_aRefused{};
    std::atomic<std::uint64_t> m_nRequests{0};
    // Requests by duration bucket, not cumulative (the page adds them up).
    std::array<std::atomic<std::uint64_t>, DURATION_BOUNDS + 1> m_aDurations{};
    std::atomic<std::uint64_t> m_nDurationNs{0};

    void opened()
    {
        m_nOpen.fetch_add(1, std::memory_order_relaxed);
        m_nOpened.fetch_add(1, std::memory_order_relaxed);
    }
    void closed() { m_nOpen.fetch_sub(1, std::memory_order_relaxed); }
    void refused(ERefusal reason) { m_aRefused[static_cast<unsigned>(reason)].fetch_add(1, std::memory_order_relaxed); }
    // One request answered `duration` after it arrived (turn waits included).
    void request(std::chrono::steady_clock::duration duration);
};

CProtocolCounters& protocolCounters(EProtocol protocol);

struct CSensorCounters {
    std::array<std::atomic<std::uint64_t>, SENSOR_ERROR_COUNT> m_aErrors{};
    std::atomic<std::uint64_t> m_nBusyNs{0}; // time the sensor's turn was held
    std::atomic<std::uint64_t> m_nReadings{0};

    void error(ESensorError kind) { m_aErrors[static_cast<unsigned>(kind)].fetch_add(1, std::memory_order_relaxed); }
    void busy(std::chrono::steady_clock::duration held);
};

// Times one request of a protocol from construction to its answer: done() just before the
// answer is sent (so that a client that has its answer finds the request counted), else
// destruction.
class CRequestTimer {
public:
    explicit CRequestTimer(EProtocol protocol)
        : m_cCounters(protocolCounters(protocol)), m_tStart(std::chrono::steady_clock::now())
    {
    }
    ~CRequestTimer() { done(); }
    void done()
    {
        if (!m_bDone)
            m_cCounters.request(std::chrono::steady_clock::now() - m_tStart);
        m_bDone = true;
    }
    CRequestTimer(const CRequestTimer&) = delete;
    CRequestTimer& operator=(const CRequestTimer&) = delete;

private:
    CProtocolCounters& m_cCounters;
    std::chrono::steady_clock::time_point m_tStart;
    bool m_bDone = false;
};

} // namespace LbPmxLan

#endif
