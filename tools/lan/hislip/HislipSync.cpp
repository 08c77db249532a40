// The synchronous channel: initialisation, then requests (Data ... DataEnd, Trigger) written to
// the sensor and their answers sent back, device clear completion, and interrupted queries.
#include <algorithm>
#include <chrono>
#include <limits>

#include "tools/lan/core/Answer.h"
#include "tools/lan/hislip/HislipSession.h"
#include "tools/lan/transport/Counters.h"
#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

namespace {

// How often a synchronous channel looks for its asynchronous one (between looks it watches
// its own input).
constexpr int ASYNC_LOOK_MS = 20;
// A request keeps the sensor's turn from its write until its answer has come, at most this long:
// another client's query in between would make the sensor drop this one's answer. The sensor
// answers in milliseconds; a query without an answer keeps the others out no longer than this.
constexpr unsigned long ANSWER_HOLD_MS = 2000;

class CSyncChannel {
public:
    CSyncChannel(CHislipServer::CState& state, CConnection& connection, CHislipSession& session)
        : m_cState(state), m_cConnection(connection), m_cSession(session)
    {
    }
    void serve();

private:
    bool waitForAsync();
    bool handle(const CHislipMessage& message);
    bool request(std::uint32_t id, bool trigger);
    bool answer(std::uint32_t id);
    bool reply(const std::string& answer, std::uint32_t id);
    // Runs an operation that may meet another client's lock in slices, up to the I/O time-out.
    long sliced(const std::function<long(CLink&)>& op);
    // The sensor's turn for this session, taken in slices (the asynchronous channel's operations
    // go on between them); false when it did not come within the I/O time-out.
    bool takeTurn();
    void giveTurn();
    void clear();

    CHislipServer::CState& m_cState;
    CConnection& m_cConnection;
    CHislipSession& m_cSession;
    std::string m_strPending;           // Data received, not yet ended by DataEnd
    bool m_bDropping = false;           // the rest of a request that grew too large is dropped
    bool m_bAnswerPending = false;      // a query's answer was still awaited when input came
    CRequestTimer* m_pcTimer = nullptr; // the request being served, counted once its answer is ready
};

void CSyncChannel::serve()
{
    if (!waitForAsync())
        return;
    CHislipMessage message;
    while (nextHislipMessage(m_cState, m_cConnection, EHislipChannel::Sync, &m_cSession, message)) {
        {
            std::lock_guard<std::mutex> guard(m_cSession.m_cMutex);
            m_cSession.m_bBusy = true;
        }
        bool goOn = handle(message);
        {
            std::lock_guard<std::mutex> guard(m_cSession.m_cMutex);
            m_cSession.m_bBusy = false;
            m_cSession.m_nDone = message.m_cHeader.m_nParameter;
        }
        m_cSession.m_cDone.notify_all();
        if (!goOn)
            return;
    }
}

bool CSyncChannel::waitForAsync()
{
    auto deadline = Clock::now() + std::chrono::milliseconds(m_cState.m_cOptions.m_nAsyncDeadlineMs);
    while (!m_cSession.m_bAsyncBound) {
        if (m_cConnection.inputWaiting(ASYNC_LOOK_MS)) {
            if (m_cSession.m_bAsyncBound)
                break;
            char byte;
            if (m_cConnection.readSome(&byte, 1) == 0)
                return false; // a client that only probed the server
            m_cState.m_cLog.limited(m_cState.m_cLines, "hislip: %s sent data before its asynchronous channel, closed",
                                    m_cConnection.peerText().c_str());
            m_cSession.fatal(HISLIP_FATAL_NO_CHANNEL_PAIR, "asynchronous channel not initialized");
            return false;
        }
        if (Clock::now() > deadline) {
            m_cState.m_cLog.limited(
                m_cState.m_cLines, "hislip: %s opened no asynchronous channel within %u ms, session %u closed",
                m_cConnection.peerText().c_str(), m_cState.m_cOptions.m_nAsyncDeadlineMs, m_cSession.m_nId);
            return false;
        }
    }
    return true;
}

bool CSyncChannel::handle(const CHislipMessage& message)
{
    const CHislipHeader& header = message.m_cHeader;
    if (message.m_bTooLarge) { // answered already; the request it belongs to is dropped
        m_strPending.clear();
        m_bDropping = header.m_nType == HISLIP_DATA;
        return true;
    }
    if (m_cSession.m_bClearing && header.m_nType != HISLIP_DEVICE_CLEAR_COMPLETE)
        return true; // input is dropped until the client completes the clear
    bool isRequest =
        header.m_nType == HISLIP_DATA || header.m_nType == HISLIP_DATA_END || header.m_nType == HISLIP_TRIGGER;
    if (isRequest && (header.m_nControl & HISLIP_RMT_DELIVERED))
        m_cSession.m_bMav = false;
    if (isRequest && m_bAnswerPending) {
        // Synchronized mode: a new request drops the answer still awaited for the last one.
        m_bAnswerPending = false;
        m_cSession.m_cSync.send(hislipMessage(HISLIP_INTERRUPTED, 0, header.m_nParameter));
        m_cSession.m_pcAsync->send(hislipMessage(HISLIP_ASYNC_INTERRUPTED, 0, header.m_nParameter));
    }
    switch (header.m_nType) {
    case HISLIP_INITIALIZE:
        m_cSession.fatal(HISLIP_FATAL_INVALID_INIT, "already initialized");
        return false;
    case HISLIP_DATA:
    case HISLIP_DATA_END: {
        bool end = header.m_nType == HISLIP_DATA_END;
        if (m_bDropping) {
            m_bDropping = !end;
            return true;
        }
        if (message.m_strPayload.size() > m_cState.m_cOptions.m_nMaxMessage - m_strPending.size()) {
            m_cSession.m_cSync.send(hislipMessage(HISLIP_ERROR, HISLIP_ERROR_TOO_LARGE, 0, "message too large"));
            m_strPending.clear();
            m_bDropping = !end;
            return true;
        }
        m_strPending += message.m_strPayload;
        return !end || request(header.m_nParameter, false);
    }
    case HISLIP_TRIGGER:
        return request(header.m_nParameter, true);
    case HISLIP_DEVICE_CLEAR_COMPLETE:
        clear();
        return true;
    default:
        return true;
    }
}

long CSyncChannel::sliced(const std::function<long(CLink&)>& op)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(HISLIP_IO_TIMEOUT_MS);
    for (;;) {
        long error = VXI11_INVALID_LINK;
        m_cSession.withLink([&](CLink& link) { error = op(link); });
        if (error != VXI11_LOCKED || Clock::now() > deadline || m_cSession.m_bClearing || m_cConnection.peerGone())
            return error;
    }
}

bool CSyncChannel::takeTurn()
{
    auto deadline = Clock::now() + std::chrono::milliseconds(HISLIP_IO_TIMEOUT_MS);
    for (;;) {
        long error = VXI11_INVALID_LINK;
        m_cSession.withLink([&error](CLink& link) { error = link.beginTurn(HISLIP_SLICE_MS); });
        if (error == VXI11_OK)
            return true;
        if (error == VXI11_INVALID_LINK || Clock::now() > deadline || m_cSession.m_bClearing ||
            m_cConnection.peerGone())
            return false;
    }
}

void CSyncChannel::giveTurn()
{
    m_cSession.withLink([](CLink& link) { link.endTurn(); });
}

bool CSyncChannel::request(std::uint32_t id, bool trigger)
{
    std::string message;
    message.swap(m_strPending);
    if (!trigger && message.empty())
        return true; // a DataEnd alone: nothing to send, nothing to answer
    CRequestTimer timer(EProtocol::Hislip);
    struct CGiveTurn {
        CSyncChannel& m_cChannel;
        ~CGiveTurn()
        {
            m_cChannel.giveTurn();
            m_cChannel.m_pcTimer = nullptr;
        }
    } give{*this};
    m_pcTimer = &timer;
    auto op = [&](CLink& link) {
        unsigned long written = 0;
        return trigger
            ? link.trigger(HISLIP_IO_TIMEOUT_MS, HISLIP_SLICE_MS, true)
            : link.write(message.data(), message.size(), HISLIP_IO_TIMEOUT_MS, HISLIP_SLICE_MS, true, written);
    };
    long error = VXI11_LOCKED;
    if (takeTurn()) {
        m_cSession.withLink([&](CLink& link) { error = op(link); });
        // Another client's lock: waited for without holding the sensor (its holder needs it).
        if (error == VXI11_LOCKED)
            giveTurn();
    }
    if (error == VXI11_LOCKED)
        error = sliced(op);
    bool asks = false;
    bool gone = false;
    m_cSession.withLink([&](CLink& link) {
        // Only a query is answered, as by an instrument: a measurement started by INIT, *TRG or a
        // Trigger message stays the session's (the core keeps it) until a later query such as
        // FETCh? reads it.
        asks = !trigger && link.awaitsAnswer() && answerOf(message) == EAnswer::Now;
        gone = error != VXI11_OK && link.sensorGone();
    });
    if (gone) {
        m_cSession.fatal(HISLIP_FATAL_UNIDENTIFIED, "the sensor is gone");
        return false;
    }
    if (error != VXI11_OK) {
        m_cState.m_cLog.limited(m_cState.m_cLines, "hislip session %u: %s failed (error %ld)", m_cSession.m_nId,
                                trigger ? "trigger" : "write", error);
        return true;
    }
    return !asks || answer(id);
}

bool CSyncChannel::answer(std::uint32_t id)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(m_cState.m_cOptions.m_nAnswerWaitMs);
    auto holdUntil = Clock::now() + std::chrono::milliseconds(ANSWER_HOLD_MS);
    std::string answer;
    auto gone = [this] { return m_cConnection.peerGone(); };
    for (;;) {
        if (m_cSession.m_bClearing)
            return true;
        if (Clock::now() > holdUntil)
            giveTurn();
        if (m_cConnection.inputWaiting(0)) {
            m_bAnswerPending = true; // interrupted by the new request (see handle)
            return true;
        }
        long error = VXI11_INVALID_LINK;
        std::string piece;
        long reason = 0;
        m_cSession.withLink([&](CLink& link) {
            error = link.read(std::numeric_limits<std::size_t>::max(), HISLIP_SLICE_MS, HISLIP_SLICE_MS, true, -1, gone,
                              piece, reason);
        });
        if (error == VXI11_OK) {
            answer += piece;
            if (reason & VXI11_REASON_END)
                return reply(answer, id);
            continue;
        }
        if ((error == VXI11_IO_TIMEOUT || error == VXI11_LOCKED) && Clock::now() < deadline)
            continue;
        m_cState.m_cLog.limited(m_cState.m_cLines, "hislip session %u: no answer (error %ld)", m_cSession.m_nId, error);
        return true;
    }
}

bool CSyncChannel::reply(const std::string& answer, std::uint32_t id)
{
    m_cSession.m_bMav = true;
    if (m_pcTimer)
        m_pcTimer->done(); // counted before the client has it
    // Each message fits the client's maximum, header included.
    std::uint64_t clientMax = m_cSession.m_nClientMax;
    std::uint64_t piece = clientMax > HISLIP_HEADER_SIZE + 1 ? clientMax - HISLIP_HEADER_SIZE : 1;
    piece = std::min<std::uint64_t>(piece, m_cState.m_cOptions.m_nMaxMessage);
    std::size_t at = 0;
    for (;;) {
        std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, answer.size() - at));
        bool last = at + size == answer.size();
        std::string message;
        encodeHislipMessage(last ? HISLIP_DATA_END : HISLIP_DATA, 0, id, answer.data() + at, size, message);
        if (!m_cSession.m_cSync.send(message))
            return false;
        at += size;
        if (last || m_cSession.m_bClearing)
            return true; // a clear drops the rest, after the message being sent
    }
}

void CSyncChannel::clear()
{
    m_strPending.clear();
    m_bDropping = false;
    m_bAnswerPending = false;
    long error = VXI11_OK;
    m_cSession.withLink([&error](CLink& link) { error = link.clear(HISLIP_IO_TIMEOUT_MS, 0, false); });
    if (error != VXI11_OK)
        m_cState.m_cLog.limited(m_cState.m_cLines, "hislip session %u: device clear failed (error %ld)",
                                m_cSession.m_nId, error);
    m_cSession.m_bMav = false;
    m_cSession.m_bClearing = false;
    m_cSession.m_cSync.send(hislipMessage(HISLIP_DEVICE_CLEAR_ACKNOWLEDGE, 0, 0));
}

} // namespace

void serveHislipSync(CHislipServer::CState& state, CConnection& connection, const CHislipMessage& first)
{
    auto refuse = [&connection](std::uint8_t code, const char* text) {
        std::string fatal = hislipMessage(HISLIP_FATAL_ERROR, code, 0, text);
        connection.writeAll(fatal.data(), fatal.size());
    };
    std::string device;
    if (!hislipDevice(first.m_strPayload, device)) {
        state.m_cLog.limited(state.m_cLines, "hislip: %s asked for sub-address \"%s\", which is none",
                             connection.peerText().c_str(), logText(first.m_strPayload).c_str());
        refuse(HISLIP_FATAL_INVALID_INIT, "unknown sub-address");
        return;
    }
    long error = VXI11_OK;
    std::unique_ptr<CLink> link = state.m_cGateway.open(device, error);
    if (link)
        link->setGone([&connection] { return connection.peerGone(); });
    std::shared_ptr<CHislipSession> session = link ? state.add(link) : nullptr;
    if (!session) {
        // A sensor with its maximum of links, or no session id left: too many clients.
        bool full = link || error == VXI11_OUT_OF_RESOURCES;
        state.m_cLog.limited(state.m_cLines, "hislip: %s cannot open %s (error %ld)", connection.peerText().c_str(),
                             device.c_str(), error);
        refuse(full ? HISLIP_FATAL_TOO_MANY_CLIENTS : HISLIP_FATAL_INVALID_INIT,
               full ? "too many clients" : "no such device");
        return;
    }
    session->m_cSync.attach(&connection);
    // Both sides speak the lower of the two versions; synchronized mode is preferred (control 0).
    std::uint16_t version =
        std::min<std::uint16_t>(HISLIP_VERSION, first.m_cHeader.m_nParameter >> HISLIP_VERSION_SHIFT);
    session->m_cSync.send(hislipMessage(HISLIP_INITIALIZE_RESPONSE, 0,
                                        (std::uint32_t(version) << HISLIP_VERSION_SHIFT) | session->m_nId));
    state.m_cLog.line("hislip session %u: %s opened %s", session->m_nId, connection.peerText().c_str(), device.c_str());

    CSyncChannel(state, connection, *session).serve();

    session->closeBoth();
    state.remove(session->m_nId);
    session->dropLink();
    session->m_cSync.detach();
    state.m_cLog.line("hislip session %u: %s closed %s", session->m_nId, connection.peerText().c_str(), device.c_str());
}

} // namespace LbPmxLan
