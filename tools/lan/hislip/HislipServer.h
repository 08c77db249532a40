// The HiSLIP server: one listener (the gateway's bind address, allow-list, connection limits and
// idle time-out) whose connections pair up into sessions. A client opens the synchronous
// channel with Initialize naming the sub-address "hislipN" (sensor instN; empty: inst0), then
// the asynchronous channel with AsyncInitialize naming the session id it was given. Each
// session is one link of the core (one VISA session), so locks, turns and the sharing rule hold
// between HiSLIP, VXI-11 and raw-socket clients alike. Synchronized mode, protocol version 1.0.
// A session ends when either channel closes, on a FatalError, or when its asynchronous channel
// does not come within the deadline; its link (and so its locks) goes with it.
#ifndef LBPMX_LAN_HISLIPSERVER_H
#define LBPMX_LAN_HISLIPSERVER_H

#include <cstdint>
#include <memory>
#include <string>

#include "tools/lan/transport/Net.h"

namespace LbPmxLan {

class CGateway;
struct CLanConfig;

struct CHislipOptions {
    // The largest payload the server takes in one message, and in the Data messages of one
    // request together (announced in AsyncMaximumMessageSizeResponse).
    std::uint64_t m_nMaxMessage = 1048576;
    // How long a synchronous channel waits for its asynchronous one.
    unsigned m_nAsyncDeadlineMs = 5000;
    // How long the server waits for a query's answer before it gives up on it.
    unsigned m_nAnswerWaitMs = 60000;
};

class CHislipServer {
public:
    CHislipServer(CGateway& gateway, const CLanConfig& config, CLanLog& log,
                  const CHislipOptions& options = CHislipOptions());
    ~CHislipServer();
    // Listens on `port` (0: any free port); false (logged) when it cannot.
    bool start(unsigned port);
    void stop(); // closes every session
    unsigned port() const { return m_cListener.port(); }

    struct CState; // the sessions, shared with the connections' threads

private:
    const CLanConfig& m_cConfig;
    CLanLog& m_cLog;
    std::shared_ptr<CState> m_pcState;
    CListener m_cListener;
};

} // namespace LbPmxLan

#endif
