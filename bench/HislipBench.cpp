// The LAN gateway's HiSLIP server through the protocol only, with a small client of the
// benchmark's own: *IDN? round trips (judged by bench/report.py against the local query and the
// loopback TCP round trip of the same sizes, BM_TcpRoundTrip/22/50 in LanBench.cpp), throughput
// with 1, 2 and 8 sessions over the two sensors, and connect-query-disconnect cycles with the
// gateway's resident set and descriptors before and after.
#include "bench/LanGateway.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace LbBench;

constexpr std::uint8_t INITIALIZE = 0;
constexpr std::uint8_t INITIALIZE_RESPONSE = 1;
constexpr std::uint8_t DATA = 6;
constexpr std::uint8_t DATA_END = 7;
constexpr std::uint8_t ASYNC_INITIALIZE = 17;
constexpr std::uint8_t ASYNC_INITIALIZE_RESPONSE = 18;
constexpr std::uint32_t FIRST_ID = 0xFFFFFF00u;
constexpr std::size_t HEADER_SIZE = 16;
constexpr long RECEIVE_TIMEOUT_S = 10;

std::string message(std::uint8_t type, std::uint32_t parameter, const std::string& payload = std::string())
{
    std::string out = "HS";
    out += static_cast<char>(type);
    out += '\0';
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(parameter >> shift);
    std::uint64_t length = payload.size();
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>(length >> shift);
    return out + payload;
}

bool receiveExact(int socket, char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t got = recv(socket, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The next message's type, parameter and payload; false when the channel failed.
bool receive(int socket, std::uint8_t& type, std::uint32_t& parameter, std::string& payload)
{
    unsigned char header[HEADER_SIZE];
    if (!receiveExact(socket, reinterpret_cast<char*>(header), sizeof header) || header[0] != 'H' || header[1] != 'S')
        return false;
    type = header[2];
    parameter = (std::uint32_t(header[4]) << 24) | (header[5] << 16) | (header[6] << 8) | header[7];
    std::uint64_t length = 0;
    for (std::size_t i = 8; i < HEADER_SIZE; ++i)
        length = (length << 8) | header[i];
    if (length > 1048576)
        return false;
    payload.resize(static_cast<std::size_t>(length));
    return length == 0 || receiveExact(socket, &payload[0], payload.size());
}

// One HiSLIP session (both channels) on a sensor of the gateway.
class CHislipClient {
public:
    CHislipClient(unsigned short port, int sensor) : m_nSync(connectLoopback(port)), m_nAsync(connectLoopback(port))
    {
        // A lost answer fails the benchmark instead of stalling it.
        timeval wait = {RECEIVE_TIMEOUT_S, 0};
        for (int s : {m_nSync, m_nAsync}) {
            if (s >= 0)
                setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        }
        std::uint8_t type = 0;
        std::uint32_t parameter = 0;
        std::string sub = "hislip" + std::to_string(sensor);
        if (!send(m_nSync, message(INITIALIZE, 0x01000000, sub)) || !receive(m_nSync, type, parameter, m_strReply) ||
            type != INITIALIZE_RESPONSE)
            return;
        if (!send(m_nAsync, message(ASYNC_INITIALIZE, parameter & 0xFFFF)) ||
            !receive(m_nAsync, type, parameter, m_strReply) || type != ASYNC_INITIALIZE_RESPONSE)
            return;
        m_bOpen = true;
    }
    ~CHislipClient()
    {
        for (int s : {m_nSync, m_nAsync}) {
            if (s >= 0)
                close(s);
        }
    }
    bool isOpen() const { return m_bOpen; }
    bool query()
    {
        m_nId += 2;
        if (!send(m_nSync, message(DATA_END, m_nId, "*IDN?\n")))
            return false;
        std::uint8_t type = 0;
        std::uint32_t parameter = 0;
        do {
            if (!receive(m_nSync, type, parameter, m_strReply) || (type != DATA && type != DATA_END))
                return false;
        } while (type != DATA_END);
        return parameter == m_nId && !m_strReply.empty();
    }

private:
    static bool send(int socket, const std::string& bytes) { return sendAll(socket, bytes.data(), bytes.size()); }

    int m_nSync;
    int m_nAsync;
    bool m_bOpen = false;
    std::uint32_t m_nId = FIRST_ID - 2;
    std::string m_strReply;
};

void BM_HislipQuery(benchmark::State& state)
{
    CLanGateway* gateway = gatewayOrSkip(state);
    if (gateway == nullptr)
        return;
    CHislipClient client(gateway->hislipPort(), 0);
    if (!client.isOpen()) {
        state.SkipWithError("HiSLIP initialisation failed");
        return;
    }
    for (auto _ : state) {
        if (!client.query()) {
            state.SkipWithError("HiSLIP query failed");
            break;
        }
    }
}
BENCHMARK(BM_HislipQuery)->UseRealTime();

// Sessions, one each, spread over the gateway's two sensors: items_per_second is the total.
void BM_HislipClients(benchmark::State& state)
{
    CLanGateway* gateway = gatewayOrSkip(state);
    if (gateway == nullptr)
        return;
    CHislipClient client(gateway->hislipPort(), state.thread_index() % 2);
    if (!client.isOpen()) {
        state.SkipWithError("HiSLIP initialisation failed");
        return;
    }
    for (auto _ : state) {
        if (!client.query()) {
            state.SkipWithError("HiSLIP query failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HislipClients)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

bool hislipCycle(const CLanGateway& gateway)
{
    CHislipClient client(gateway.hislipPort(), 1);
    return client.isOpen() && client.query();
}

// As BM_ConnectCycles, over HiSLIP: the gateway's resident set and descriptors after the cycles
// against before them (after a warm-up cycle), read once the descriptors are back to the count
// before or a bounded wait has passed.
void BM_HislipConnectCycles(benchmark::State& state)
{
    CLanGateway* gateway = gatewayOrSkip(state);
    if (gateway == nullptr)
        return;
    if (!hislipCycle(*gateway)) {
        state.SkipWithError("warm-up cycle failed");
        return;
    }
    const long descriptorsBefore = gateway->openDescriptors();
    const long residentBefore = gateway->residentKiB();
    for (auto _ : state) {
        if (!hislipCycle(*gateway)) {
            state.SkipWithError("HiSLIP connect-query-disconnect failed");
            break;
        }
    }
    for (int i = 0; i < 200 && gateway->openDescriptors() > descriptorsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.counters["fd_growth"] = static_cast<double>(gateway->openDescriptors() - descriptorsBefore);
    state.counters["rss_growth_kib"] = static_cast<double>(gateway->residentKiB() - residentBefore);
}

int hislipCycleCount()
{
    const char* text = std::getenv("LBBENCH_CYCLES");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 1000;
}

const int s_nHislipCyclesRegistered = (benchmark::RegisterBenchmark("BM_HislipConnectCycles", BM_HislipConnectCycles)
                                           ->Iterations(hislipCycleCount())
                                           ->UseRealTime(),
                                       0);

} // namespace
