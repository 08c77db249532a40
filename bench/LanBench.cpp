// The LAN gateway through its network protocols only (a VXI-11 client on ONC RPC, a raw-socket
// client; the HiSLIP client is in HislipBench.cpp), against a gateway the program starts (bench/LanGateway.h), with the baselines it is
// judged by measured in the same run: the local viQueryf of *IDN? and a loopback TCP round trip
// between a client and an echo thread with the protocols' message sizes.
#include "bench/BenchSupport.h"
#include "bench/LanGateway.h"
#include "tools/lan/core/Gateway.h"
#include "tools/lan/vxi11/Vxi11Rpc.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <rpc/rpc.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace LbBench;

const char IDN_QUERY[] = "*IDN?\n";
// A simulated sensor's answer to *IDN? with its line feed, as the raw socket sends it.
const std::size_t IDN_ANSWER_SIZE = 35;
// The largest call and reply records of a VXI-11 *IDN? (device_write's call, device_read's
// reply), with their record marks.
const std::size_t VXI11_CALL_SIZE = 72;
const std::size_t VXI11_REPLY_SIZE = 76;
// A HiSLIP *IDN?: one DataEnd each way (16-byte headers; the reply without the line feed).
const std::size_t HISLIP_REQUEST_SIZE = 16 + sizeof IDN_QUERY - 1;
const std::size_t HISLIP_REPLY_SIZE = 16 + IDN_ANSWER_SIZE - 1;
const unsigned long IO_TIMEOUT_MS = 5000;
const timeval RPC_TIMEOUT = {10, 0};

// A loopback connection whose far end answers every `request`-byte message with `reply` bytes.
class CEchoPair {
public:
    CEchoPair(std::size_t request, std::size_t reply) : m_nRequest(request), m_nReply(reply)
    {
        m_nListener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_nListener < 0 || bind(m_nListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_nListener, 1) != 0 ||
            getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_cThread = std::thread([this] { serve(); });
        m_nClient = connectLoopback(ntohs(address.sin_port));
    }
    ~CEchoPair()
    {
        if (m_nClient >= 0) {
            close(m_nClient); // the echo thread sees the end of the stream and leaves
        } else if (m_nListener >= 0) {
            shutdown(m_nListener, SHUT_RDWR);
        }
        if (m_cThread.joinable()) {
            m_cThread.join();
        }
        if (m_nListener >= 0) {
            close(m_nListener);
        }
    }
    bool isOpen() const { return m_nClient >= 0; }
    bool roundTrip()
    {
        std::vector<char>& buffer = m_cClientBuffer;
        buffer.assign(std::max(m_nRequest, m_nReply), 'x');
        return sendAll(m_nClient, buffer.data(), m_nRequest) && receive(m_nClient, buffer.data(), m_nReply);
    }

private:
    static bool receive(int socket, char* data, std::size_t size)
    {
        while (size > 0) {
            ssize_t got = recv(socket, data, size, 0);
            if (got <= 0) {
                return false;
            }
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    void serve()
    {
        int peer = accept(m_nListener, nullptr, nullptr);
        if (peer < 0) {
            return;
        }
        int on = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::vector<char> buffer(std::max(m_nRequest, m_nReply), 'y');
        while (receive(peer, buffer.data(), m_nRequest) && sendAll(peer, buffer.data(), m_nReply)) { }
        close(peer);
    }

    std::size_t m_nRequest;
    std::size_t m_nReply;
    int m_nListener = -1;
    int m_nClient = -1;
    std::vector<char> m_cClientBuffer;
    std::thread m_cThread;
};

// A VXI-11 link to a device of the gateway, over the core channel's port (no rpcbind).
class CVxi11Link {
public:
    CVxi11Link(unsigned short port, const char* device)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        int socket = RPC_ANYSOCK;
        m_pcClient = clnttcp_create(&address, DEVICE_CORE, DEVICE_CORE_VERSION, &socket, 0, 0);
        if (m_pcClient == nullptr) {
            return;
        }
        Create_LinkParms parms = {0, 0, 0, const_cast<char*>(device)};
        Create_LinkResp response = {};
        m_bLinked =
            call(create_link, xdr_Create_LinkParms, &parms, xdr_Create_LinkResp, &response) && response.error == 0;
        m_nLid = response.lid;
    }
    ~CVxi11Link()
    {
        if (m_bLinked) {
            Device_Link lid = m_nLid;
            Device_Error error = {};
            call(destroy_link, xdr_Device_Link, &lid, xdr_Device_Error, &error);
        }
        if (m_pcClient != nullptr) {
            clnt_destroy(m_pcClient);
        }
    }
    bool isLinked() const { return m_bLinked; }
    // Writes *IDN? and reads its answer whole.
    bool query()
    {
        Device_WriteParms write = {
            m_nLid, IO_TIMEOUT_MS, 0, LbPmxLan::VXI11_FLAG_END, {sizeof IDN_QUERY - 1, const_cast<char*>(IDN_QUERY)}};
        Device_WriteResp written = {};
        if (!call(device_write, xdr_Device_WriteParms, &write, xdr_Device_WriteResp, &written) || written.error != 0) {
            return false;
        }
        Device_ReadParms read = {m_nLid, 256, IO_TIMEOUT_MS, 0, 0, 0};
        Device_ReadResp answer = {};
        bool ok = call(device_read, xdr_Device_ReadParms, &read, xdr_Device_ReadResp, &answer) && answer.error == 0 &&
            answer.data.data_len > 0 && (answer.reason & LbPmxLan::VXI11_REASON_END) != 0;
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&answer));
        return ok;
    }

private:
    template <class TArgs, class TResult>
    bool call(unsigned long procedure, bool_t (*encode)(XDR*, TArgs*), TArgs* args, bool_t (*decode)(XDR*, TResult*),
              TResult* result)
    {
        return clnt_call(m_pcClient, procedure, reinterpret_cast<xdrproc_t>(encode), reinterpret_cast<char*>(args),
                         reinterpret_cast<xdrproc_t>(decode), reinterpret_cast<char*>(result),
                         RPC_TIMEOUT) == RPC_SUCCESS;
    }

    CLIENT* m_pcClient = nullptr;
    bool m_bLinked = false;
    Device_Link m_nLid = 0;
};

// A raw-socket connection to a sensor of the gateway.
class CRawClient {
public:
    explicit CRawClient(unsigned short port) : m_nSocket(connectLoopback(port)) { }
    ~CRawClient()
    {
        if (m_nSocket >= 0) {
            close(m_nSocket);
        }
    }
    bool isOpen() const { return m_nSocket >= 0; }
    bool query()
    {
        return sendAll(m_nSocket, IDN_QUERY, sizeof IDN_QUERY - 1) && readLine(m_nSocket, m_strLine) &&
            !m_strLine.empty();
    }

private:
    int m_nSocket;
    std::string m_strLine;
};

// The local query the gateway's figures are judged by: viQueryf on a session of this process.
void BM_LocalQuery(benchmark::State& state)
{
    ViSession vi = VI_NULL;
    if (viOpen(resourceManager(), sensorName(0).c_str(), VI_NULL, 0, &vi) != VI_SUCCESS) {
        state.SkipWithError("viOpen failed");
        return;
    }
    char answer[256];
    for (auto _ : state) {
        if (viQueryf(vi, "*IDN?\n", "%255[^\n]", answer) != VI_SUCCESS) {
            state.SkipWithError("viQueryf failed");
            break;
        }
    }
    viClose(vi);
}
BENCHMARK(BM_LocalQuery)->MeasureProcessCPUTime()->UseRealTime();

// Loopback TCP round trips between a client and an echo thread: arguments are the request's and
// the reply's sizes in bytes.
void BM_TcpRoundTrip(benchmark::State& state)
{
    CEchoPair pair(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    if (!pair.isOpen()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    for (auto _ : state) {
        if (!pair.roundTrip()) {
            state.SkipWithError("echo failed");
            break;
        }
    }
}
BENCHMARK(BM_TcpRoundTrip)
    ->Args({sizeof IDN_QUERY - 1, IDN_ANSWER_SIZE})
    ->Args({VXI11_CALL_SIZE, VXI11_REPLY_SIZE})
    ->Args({HISLIP_REQUEST_SIZE, HISLIP_REPLY_SIZE})
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Queries until the benchmark has its measure; a failed query ends the run with `error`.
template <typename TClient> void queryLoop(benchmark::State& state, TClient& client, const char* error)
{
    for (auto _ : state) {
        if (!client.query()) {
            state.SkipWithError(error);
            break;
        }
    }
}

void BM_Vxi11Query(benchmark::State& state)
{
    CLanGateway* gateway = gatewayOrSkip(state);
    if (gateway == nullptr) {
        return;
    }
    CVxi11Link link(gateway->vxi11Port(), "inst0");
    if (!link.isLinked()) {
        state.SkipWithError("create_link failed");
        return;
    }
    queryLoop(state, link, "VXI-11 query failed");
}
BENCHMARK(BM_Vxi11Query)->UseRealTime();

void BM_RawSocketQuery(benchmark::State& state)
{
    CLanGateway* gateway = gatewayOrSkip(state);
    if (gateway == nullptr) {
        return;
    }
    CRawClient client(gateway->socketPort(0));
    if (!client.isOpen()) {
        state.SkipWithError("connect failed");
        return;
    }
    queryLoop(state, client, "raw-socket query failed");
}
BENCHMARK(BM_RawSocketQuery)->UseRealTime();

// Raw-socket clients, one connection each, spread over the gateway's two sensors:
// items_per_second is the total of queries answered.
void BM_GatewayClients(benchmark::State& state)
{
    CLanGateway* gateway = gatewayOrSkip(state);
    if (gateway == nullptr) {
        return;
    }
    CRawClient client(gateway->socketPort(state.thread_index() % 2));
    if (!client.isOpen()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        if (!client.query()) {
            state.SkipWithError("raw-socket query failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GatewayClients)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// One connect-query-disconnect cycle, alternately over a raw socket and over VXI-11 (a link
// created and destroyed on a connection of its own).
bool connectQueryDisconnect(const CLanGateway& gateway, bool vxi11)
{
    if (vxi11) {
        CVxi11Link link(gateway.vxi11Port(), "inst1");
        return link.isLinked() && link.query();
    }
    CRawClient client(gateway.socketPort(1));
    return client.isOpen() && client.query();
}

// Whether the gateway keeps what connections leave behind: its resident set and open
// descriptors after the cycles against before them, after one warm-up cycle of each kind. The
// gateway closes a connection's descriptors after the client has gone, so "after" is read once
// they are back to the count before (or a bounded wait has passed).
void BM_ConnectCycles(benchmark::State& state)
{
    CLanGateway* gateway = gatewayOrSkip(state);
    if (gateway == nullptr) {
        return;
    }
    if (!connectQueryDisconnect(*gateway, false) || !connectQueryDisconnect(*gateway, true)) {
        state.SkipWithError("warm-up cycle failed");
        return;
    }
    const long descriptorsBefore = gateway->openDescriptors();
    const long residentBefore = gateway->residentKiB();
    bool vxi11 = false;
    for (auto _ : state) {
        if (!connectQueryDisconnect(*gateway, vxi11)) {
            state.SkipWithError("connect-query-disconnect failed");
            break;
        }
        vxi11 = !vxi11;
    }
    // The loop has ended: the timer stands still.
    for (int i = 0; i < 200 && gateway->openDescriptors() > descriptorsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.counters["fd_growth"] = static_cast<double>(gateway->openDescriptors() - descriptorsBefore);
    state.counters["rss_growth_kib"] = static_cast<double>(gateway->residentKiB() - residentBefore);
}

// The number of cycles per run: LBBENCH_CYCLES, or 1000.
int cycleCount()
{
    const char* text = std::getenv("LBBENCH_CYCLES");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 1000;
}

const int s_nConnectCyclesRegistered =
    (benchmark::RegisterBenchmark("BM_ConnectCycles", BM_ConnectCycles)->Iterations(cycleCount())->UseRealTime(), 0);

} // namespace
