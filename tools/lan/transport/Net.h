// TCP plumbing shared by the VXI-11 service and the raw socket listener: listening sockets (one
// per bound address, all on one port), an accept loop per socket that checks the allow-list and the connection limits, one thread per
// connection, reads bounded by an idle timeout, and a stop that wakes every blocked accept and
// read (shutdown of the sockets) and joins every thread. A connection's socket is closed and
// its thread joined as soon as its handler returns. Lack of descriptors or memory pauses
// accepting (ACCEPT_PAUSE_MS, one log line) instead of spinning; a connection whose thread
// cannot start is closed and logged.
#ifndef LBPMX_LAN_NET_H
#define LBPMX_LAN_NET_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/lan/transport/Counters.h"
#include "tools/lan/transport/Socket.h"

namespace LbPmxLan {

class CAllowList;
class CConnectionTally;
class CLanLog;
struct CLogBudget;

// Limits of open connections, counted over every listener of the process (but those that count
// on their own, with the same limits): all clients together and one client address
// (DEFAULT_MAX_CONNECTIONS and DEFAULT_MAX_CLIENT_CONNECTIONS until set).
// A connection beyond either is closed at once (a listener may first send it a refusal line)
// and logged.
void setConnectionLimits(unsigned total, unsigned perClient);
// How long accepting rests after the system refused a connection for lack of resources.
constexpr int ACCEPT_PAUSE_MS = 100;

// A connected socket handed to a connection's handler.
class CConnection {
public:
    CConnection(TSocket socket, const CIpAddress& peer, unsigned idleSeconds);
    ~CConnection();
    // Fills exactly `size` bytes; false on close, error, stop or when the peer stays silent
    // for the idle timeout. What the peer has sent beyond them (up to READ_AHEAD bytes) is kept
    // for the next read, so that a small message costs one receive however it is parsed.
    bool readExact(void* data, std::size_t size);
    // Reads what is there (at least one byte); 0 on close, error, stop or idle timeout.
    std::size_t readSome(void* data, std::size_t size);
    // Sends everything; false when the peer is gone or does not take data for a while.
    bool writeAll(const void* data, std::size_t size);
    // True when the peer has closed or reset its side (checked without waiting).
    bool peerGone() const;
    // True when a read would not block: kept bytes, data, a close or an error (waits up to ms).
    bool inputWaiting(int ms) const;
    void shutdown();
    const CIpAddress& peer() const { return m_cPeer; }
    std::string peerText() const { return m_cPeer.text(); }

    static constexpr std::size_t READ_AHEAD = 4096;

private:
    TSocket m_nSocket;
    CIpAddress m_cPeer;
    int m_nIdleMs;
    char m_aAhead[READ_AHEAD]; // received, not yet read: from m_nAheadAt to m_nAheadEnd
    std::size_t m_nAheadAt = 0;
    std::size_t m_nAheadEnd = 0;
};

typedef std::function<void(CConnection&)> FConnectionHandler;

// Listens on one port of one or more addresses and runs `handler` on a thread of its own per
// accepted connection; clients outside the allow-list are closed at once and logged.
class CListener {
public:
    CListener(const std::string& name, CLanLog& log, const CAllowList& allow, unsigned idleSeconds);
    ~CListener();
    // Binds every address and starts accepting; false with a log line when the port cannot be
    // had on one of them (then none is served). Port 0: one free port, the same on every address.
    bool start(const std::vector<CIpAddress>& addresses, unsigned port, FConnectionHandler handler);
    unsigned port() const { return m_nPort; }
    // A line sent to a connection refused for a connection limit before it is closed.
    void setRefusal(const std::string& line) { m_strRefusal = line; }
    // Counts this listener's connections apart from the other listeners' (with the same limits),
    // so that its clients do not use up what a client address may open elsewhere; before start.
    void countOnItsOwn();
    // Counts this listener's connections and refusals as `protocol`'s (for /metrics); before start.
    void setProtocol(EProtocol protocol) { m_pcCounters = &protocolCounters(protocol); }
    // The budget of the lines a handler logs for each connection (connected, malformed, ...):
    // a client that reconnects for every line stays within it.
    CLogBudget& connectionLines() { return *m_pcLines; }
    // Stops accepting, wakes and closes every connection, joins every thread.
    void stop();

private:
    struct CWorker {
        std::shared_ptr<CConnection> m_pcConnection; // until its handler returned
        std::thread m_cThread;
        bool m_bDone = false; // guarded by m_cMutex
    };
    void acceptLoop(TSocket listener);
    void serveOne(std::shared_ptr<CConnection> connection);
    void reapLoop();

    std::string m_strName;
    CLanLog& m_cLog;
    const CAllowList& m_cAllow;
    unsigned m_nIdleSeconds;
    std::vector<TSocket> m_vecListeners; // one per address
    unsigned m_nPort = 0;
    FConnectionHandler m_fHandler;
    std::vector<std::thread> m_vecAcceptThreads; // one per listening socket
    std::thread m_cReapThread;
    std::atomic<bool> m_bStopping{false};
    std::string m_strRefusal;
    CConnectionTally* m_pcTally; // the shared one, or m_pcOwnTally
    std::unique_ptr<CConnectionTally> m_pcOwnTally;
    CProtocolCounters* m_pcCounters = nullptr; // none: not counted
    std::mutex m_cMutex;
    std::condition_variable m_cFinished; // a worker is done, or the listener stops
    bool m_bReaping = true;              // guarded by m_cMutex
    std::list<std::unique_ptr<CWorker>> m_lstWorkers;
    std::unique_ptr<CLogBudget> m_pcRefusals; // refused clients, logged within a budget
    std::unique_ptr<CLogBudget> m_pcShortage; // pauses for lack of resources (each may be brief)
    std::unique_ptr<CLogBudget> m_pcLines;    // see connectionLines()
};

} // namespace LbPmxLan

#endif
