// Inside the HiSLIP server: a session (its link, its two channels and the state both channels'
// threads share) and the table of sessions by id. The synchronous channel's thread owns the
// session; the asynchronous channel's thread and the link's service-request handler use it.
#ifndef LBPMX_LAN_HISLIPSESSION_H
#define LBPMX_LAN_HISLIPSESSION_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/lan/core/Gateway.h"
#include "tools/lan/hislip/HislipMessage.h"
#include "tools/lan/hislip/HislipServer.h"
#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

// The I/O time-out of the link's operations, and how long I/O waits for another client's lock.
constexpr unsigned long HISLIP_IO_TIMEOUT_MS = LONGEST_WRITE_MS;
// Waits for an answer or a lock are cut into slices this long, so that new input, a device
// clear or a vanished client is noticed between them.
constexpr unsigned long HISLIP_SLICE_MS = 100;

// One channel's sending side: messages from any thread, whole and in order.
class CHislipOut {
public:
    bool send(const std::string& message);
    // From now on messages go to `connection`, `first` before any other.
    void attach(CConnection* connection, const std::string& first = std::string());
    void detach(); // before the connection goes
    void shutdown();

private:
    std::mutex m_cMutex;
    CConnection* m_pcConnection = nullptr;
};

class CHislipSession {
public:
    CHislipSession(std::uint16_t id, std::unique_ptr<CLink> link) : m_nId(id), m_pcLink(std::move(link)) { }
    // Runs `op` on the link, one thread at a time; false once the link is gone.
    bool withLink(const std::function<void(CLink&)>& op);
    void dropLink(); // the session ends: its link and locks go
    // Sends a FatalError on both channels and closes them.
    void fatal(std::uint8_t code, const std::string& text);
    void closeBoth();

    const std::uint16_t m_nId;
    unsigned m_nSensor = 0;
    CHislipOut m_cSync;
    std::shared_ptr<CHislipOut> m_pcAsync = std::make_shared<CHislipOut>();
    std::atomic<bool> m_bAsyncBound{false};
    std::atomic<bool> m_bClearing{false};           // between AsyncDeviceClear and DeviceClearComplete
    std::atomic<bool> m_bMav{false};                // a reply went out, not yet reported delivered
    std::atomic<std::uint64_t> m_nClientMax{~0ull}; // the client's largest message, header included
    std::atomic<bool> m_bExclusive{false};          // the locks this session holds
    std::atomic<bool> m_bShared{false};
    // When either channel last received a message: a session is idle only when both are.
    std::atomic<Clock::rep> m_nLastInput{Clock::now().time_since_epoch().count()};
    // The synchronous channel's progress, for a lock release that names a message id.
    std::mutex m_cMutex;
    std::condition_variable m_cDone;
    bool m_bBusy = false;      // a message is being processed
    std::uint32_t m_nDone = 0; // the id of the last message processed

private:
    std::mutex m_cLinkMutex;
    std::unique_ptr<CLink> m_pcLink;
};

struct CHislipServer::CState {
    CState(CGateway& gateway, CLanLog& log, const CHislipOptions& options, unsigned idleSeconds)
        : m_cGateway(gateway), m_cLog(log), m_cOptions(options), m_nIdleSeconds(idleSeconds)
    {
    }
    // A new session with a free id; null when every id is taken.
    std::shared_ptr<CHislipSession> add(std::unique_ptr<CLink>& link);
    void remove(std::uint16_t id);
    // The session of `id`, now marked bound; null when there is none or it was bound already.
    std::shared_ptr<CHislipSession> bind(std::uint16_t id);
    // The lock holders among the sessions of `sensor`: their number, and whether one is exclusive.
    unsigned lockHolders(unsigned sensor);

    CGateway& m_cGateway;
    CLanLog& m_cLog;
    const CHislipOptions m_cOptions;
    const unsigned m_nIdleSeconds; // a session silent on both channels this long is closed; 0 = never
    CLogBudget m_cLines;

private:
    std::mutex m_cMutex;
    std::map<std::uint16_t, std::shared_ptr<CHislipSession>> m_mapSessions;
    std::uint16_t m_nNext = 1;
};

// The channels' services, on the connection's own thread. `first` is the message that opened it.
void serveHislipSync(CHislipServer::CState& state, CConnection& connection, const CHislipMessage& first);
void serveHislipAsync(CHislipServer::CState& state, CConnection& connection, const CHislipMessage& first);

// Reads the next message of a channel; the Error or FatalError answers of framing faults are
// sent here. Message: a message of a type accepted on this channel. False: the channel ends.
bool nextHislipMessage(CHislipServer::CState& state, CConnection& connection, EHislipChannel channel,
                       CHislipSession* session, CHislipMessage& message);

} // namespace LbPmxLan

#endif
