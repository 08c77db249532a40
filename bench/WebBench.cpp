// The gateway's web pages cost their sensor one measurement per poll interval however many are
// open: N live-reading streams (what N open sensor pages hold) on one sensor, and the
// measurements the page viewer asked of that sensor meanwhile, from the gateway's own count.
#include "bench/LanGateway.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace LbBench;

// The sensor the streams watch; the other benchmarks' queries go to both sensors, so each
// stream run starts with its own count.
const char SENSOR[] = "inst1";
// Readings each benchmark iteration waits for on the first stream: about one poll interval each.
const int READINGS_PER_ITERATION = 5;

// One HTTP connection to the gateway that reads lines as they come.
class CHttpConnection {
public:
    CHttpConnection(unsigned short port, const std::string& path) : m_nSocket(connectLoopback(port))
    {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (m_nSocket >= 0 && !sendAll(m_nSocket, request.data(), request.size())) {
            close(m_nSocket);
            m_nSocket = -1;
        }
    }
    ~CHttpConnection()
    {
        if (m_nSocket >= 0) {
            close(m_nSocket);
        }
    }
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;
    bool isOpen() const { return m_nSocket >= 0; }
    // The next line without its line end; false when the connection ended.
    bool line(std::string& text)
    {
        for (;;) {
            const std::size_t end = m_strPending.find('\n');
            if (end != std::string::npos) {
                text.assign(m_strPending, 0, end);
                m_strPending.erase(0, end + 1);
                if (!text.empty() && text.back() == '\r') {
                    text.pop_back();
                }
                return true;
            }
            char buffer[4096];
            const ssize_t got = recv(m_nSocket, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            m_strPending.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Skips to the next reading event of a live-reading stream.
    bool nextReading()
    {
        std::string text;
        while (line(text)) {
            if (text.compare(0, 6, "data: ") == 0 && text.find("\"seq\"") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    int m_nSocket;
    std::string m_strPending;
};

// The measurements the viewer asked of SENSOR so far; -1 when the gateway does not answer.
long long viewerPolls(unsigned short port)
{
    CHttpConnection connection(port, std::string("/api/sensors/") + SENSOR + "/polls");
    std::string text;
    const char key[] = "\"polls\":";
    while (connection.isOpen() && connection.line(text)) {
        const std::size_t at = text.find(key);
        if (at != std::string::npos) {
            return std::atoll(text.c_str() + at + sizeof key - 1);
        }
    }
    return -1;
}

// range(0) streams open on SENSOR; queries_per_interval = the sensor's measurements per reading
// that the first stream received. At most one more poll than readings can fall in the window
// (one in flight at its start), hence the figure's 0.1 of slack over 1 in the report.
void BM_WebStreams(benchmark::State& state)
{
    CLanGateway* gateway = gatewayOrSkip(state);
    if (gateway == nullptr) {
        return;
    }
    const std::string path = std::string("/api/sensors/") + SENSOR + "/stream";
    std::vector<std::unique_ptr<CHttpConnection>> streams;
    for (int64_t i = 0; i < state.range(0); ++i) {
        streams.emplace_back(new CHttpConnection(gateway->httpPort(), path));
        if (!streams.back()->isOpen() || !streams.back()->nextReading()) {
            state.SkipWithError("a live-reading stream did not start");
            return;
        }
    }
    const long long before = viewerPolls(gateway->httpPort());
    long long readings = 0;
    for (auto _ : state) {
        for (int i = 0; i < READINGS_PER_ITERATION; ++i) {
            // Every stream is read, so that none is held up by a full socket.
            for (auto& stream : streams) {
                if (!stream->nextReading()) {
                    state.SkipWithError("a live-reading stream ended");
                    return;
                }
            }
            ++readings;
        }
    }
    const long long after = viewerPolls(gateway->httpPort());
    if (before < 0 || after < 0) {
        state.SkipWithError("the gateway did not tell its poll count");
        return;
    }
    state.counters["queries_per_interval"] = static_cast<double>(after - before) / static_cast<double>(readings);
}
BENCHMARK(BM_WebStreams)->Arg(1)->Arg(20)->Iterations(4)->UseRealTime();

} // namespace
