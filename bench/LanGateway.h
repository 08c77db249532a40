#ifndef LBBENCH_LANGATEWAY_H
#define LBBENCH_LANGATEWAY_H
// The LAN gateway the gateway benchmarks talk to: lbpmx-lan from the benchmark program's own
// folder, started once on first use in a process of its own with two simulated sensors
// answering at once, on free loopback ports (raw sockets, VXI-11, HiSLIP, web pages), VXI-11 not
// registered with rpcbind (the clients name the port, so no rpcbind is needed). It is stopped with SIGTERM at
// the program's exit. Clients reach it only through its network protocols.
#include <benchmark/benchmark.h>

#include <string>
#include <sys/types.h>

namespace LbBench {

class CLanGateway {
public:
    // The running gateway, started on the first call; null when it could not start (the reason
    // is in error()).
    static CLanGateway* instance();
    static const std::string& error();

    unsigned short socketPort(int sensor) const { return static_cast<unsigned short>(m_nSocketPort + sensor); }
    unsigned short vxi11Port() const { return m_nVxi11Port; }
    unsigned short httpPort() const { return m_nHttpPort; }
    unsigned short hislipPort() const { return m_nHislipPort; }
    // The gateway's resident set in KiB and its open descriptors, from /proc; -1 when unknown.
    long residentKiB() const;
    long openDescriptors() const;

    ~CLanGateway();

private:
    CLanGateway() = default;
    bool start(std::string& error);

    pid_t m_nPid = -1;
    unsigned short m_nSocketPort = 0;
    unsigned short m_nVxi11Port = 0;
    unsigned short m_nHttpPort = 0;
    unsigned short m_nHislipPort = 0;
    std::string m_strFolder;
};

// The running gateway, or null after marking the benchmark skipped with the reason.
CLanGateway* gatewayOrSkip(benchmark::State& state);

// A connected loopback TCP socket to `port`, or -1; Nagle's delay is off, as in the gateway.
int connectLoopback(unsigned short port);
// Sends all of `text`; false on failure.
bool sendAll(int socket, const char* data, std::size_t size);
// Reads up to and including the next line feed into `line` (without it); false on failure.
bool readLine(int socket, std::string& line);

} // namespace LbBench

#endif
