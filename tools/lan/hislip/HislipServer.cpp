#include "tools/lan/hislip/HislipServer.h"

#include <chrono>

#include "tools/lan/core/Config.h"
#include "tools/lan/hislip/HislipSession.h"
#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

bool CHislipOut::send(const std::string& message)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    return m_pcConnection != nullptr && m_pcConnection->writeAll(message.data(), message.size());
}

void CHislipOut::attach(CConnection* connection, const std::string& first)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_pcConnection = connection;
    if (!first.empty())
        connection->writeAll(first.data(), first.size());
}

void CHislipOut::detach()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_pcConnection = nullptr;
}

void CHislipOut::shutdown()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    if (m_pcConnection != nullptr)
        m_pcConnection->shutdown();
}

bool CHislipSession::withLink(const std::function<void(CLink&)>& op)
{
    std::lock_guard<std::mutex> guard(m_cLinkMutex);
    if (!m_pcLink)
        return false;
    op(*m_pcLink);
    return true;
}

void CHislipSession::dropLink()
{
    std::unique_ptr<CLink> link;
    {
        std::lock_guard<std::mutex> guard(m_cLinkMutex);
        link.swap(m_pcLink);
    }
    m_bExclusive = false;
    m_bShared = false;
}

void CHislipSession::fatal(std::uint8_t code, const std::string& text)
{
    std::string message = hislipMessage(HISLIP_FATAL_ERROR, code, 0, text);
    m_cSync.send(message);
    m_pcAsync->send(message);
    closeBoth();
}

void CHislipSession::closeBoth()
{
    m_cSync.shutdown();
    m_pcAsync->shutdown();
}

std::shared_ptr<CHislipSession> CHislipServer::CState::add(std::unique_ptr<CLink>& link)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    // Ids are handed out in turn (never 0), skipping those in use, so that a late asynchronous
    // channel of an ended session does not meet its successor at once.
    for (std::uint32_t tries = 0; tries < HISLIP_SESSION_MASK; ++tries) {
        std::uint16_t id = m_nNext++;
        if (m_nNext == 0)
            m_nNext = 1;
        if (id == 0 || m_mapSessions.count(id) != 0)
            continue;
        unsigned sensor = link->sensor().m_nIndex;
        auto session = std::make_shared<CHislipSession>(id, std::move(link));
        session->m_nSensor = sensor;
        m_mapSessions[id] = session;
        return session;
    }
    return nullptr;
}

void CHislipServer::CState::remove(std::uint16_t id)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_mapSessions.erase(id);
}

std::shared_ptr<CHislipSession> CHislipServer::CState::bind(std::uint16_t id)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    auto it = m_mapSessions.find(id);
    if (it == m_mapSessions.end() || it->second->m_bAsyncBound.exchange(true))
        return nullptr;
    return it->second;
}

unsigned CHislipServer::CState::lockHolders(unsigned sensor)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    unsigned holders = 0;
    for (const auto& entry : m_mapSessions) {
        const CHislipSession& s = *entry.second;
        if (s.m_nSensor == sensor && (s.m_bExclusive || s.m_bShared))
            ++holders;
    }
    return holders;
}

namespace {

// How often a channel without input looks whether its session is still in use.
constexpr int IDLE_LOOK_MS = 1000;

// Waits for input on a channel of `session`; false when neither channel has received anything
// for the idle time-out (or the channel closed). The connection's own idle time-out would
// close a channel that is quiet while its partner works (an asynchronous channel used only for
// the odd status query), so each channel waits here for as long as the session is in use.
bool awaitInput(CHislipServer::CState& state, CConnection& connection, CHislipSession& session)
{
    for (;;) {
        if (connection.inputWaiting(IDLE_LOOK_MS))
            return true;
        Clock::time_point last{Clock::duration(session.m_nLastInput.load())};
        if (state.m_nIdleSeconds != 0 && Clock::now() - last > std::chrono::seconds(state.m_nIdleSeconds))
            return false;
    }
}

std::uint8_t errorOf(EHislipVerdict verdict)
{
    return verdict == EHislipVerdict::VendorType ? HISLIP_ERROR_UNKNOWN_VENDOR : HISLIP_ERROR_UNKNOWN_TYPE;
}

} // namespace

bool nextHislipMessage(CHislipServer::CState& state, CConnection& connection, EHislipChannel channel,
                       CHislipSession* session, CHislipMessage& message)
{
    auto reply = [&](const std::string& out) {
        if (session == nullptr)
            connection.writeAll(out.data(), out.size());
        else if (channel == EHislipChannel::Sync)
            session->m_cSync.send(out);
        else
            session->m_pcAsync->send(out);
    };
    auto read = [&connection](void* data, std::size_t size) { return connection.readExact(data, size); };
    for (;;) {
        if (session != nullptr && !awaitInput(state, connection, *session))
            return false;
        EHislipRead got = readHislipMessage(read, state.m_cOptions.m_nMaxMessage, message);
        if (session != nullptr)
            session->m_nLastInput = Clock::now().time_since_epoch().count();
        switch (got) {
        case EHislipRead::Closed:
            return false;
        case EHislipRead::BadHeader:
            state.m_cLog.limited(state.m_cLines, "hislip: %s sent a message without the HS prologue, closed",
                                 connection.peerText().c_str());
            if (session != nullptr)
                session->fatal(HISLIP_FATAL_BAD_HEADER, "poorly formed message header");
            else
                reply(hislipMessage(HISLIP_FATAL_ERROR, HISLIP_FATAL_BAD_HEADER, 0, "poorly formed message header"));
            return false;
        case EHislipRead::TooLarge:
            // Answered at once; the payload is then read and dropped as it comes.
            reply(hislipMessage(HISLIP_ERROR, HISLIP_ERROR_TOO_LARGE, 0, "message too large"));
            if (!discardHislipPayload(read, message.m_cHeader.m_nLength))
                return false;
            message.m_bTooLarge = true; // for the caller: drop what the request had so far
            return true;
        case EHislipRead::Message:
            break;
        }
        const CHislipHeader& header = message.m_cHeader;
        EHislipVerdict verdict = classifyHislip(header.m_nType, channel);
        if (verdict != EHislipVerdict::Accept) {
            reply(hislipMessage(HISLIP_ERROR, errorOf(verdict), 0,
                                verdict == EHislipVerdict::WrongChannel ? "message type not served on this channel"
                                                                        : "unrecognized message type"));
            continue;
        }
        if (header.m_nType == HISLIP_FATAL_ERROR) {
            state.m_cLog.limited(state.m_cLines, "hislip: %s reported fatal error %u: %s",
                                 connection.peerText().c_str(), header.m_nControl,
                                 logText(message.m_strPayload).c_str());
            if (session != nullptr)
                session->closeBoth();
            return false;
        }
        if (header.m_nType == HISLIP_ERROR) {
            state.m_cLog.limited(state.m_cLines, "hislip: %s reported error %u: %s", connection.peerText().c_str(),
                                 header.m_nControl, logText(message.m_strPayload).c_str());
            continue;
        }
        return true;
    }
}

CHislipServer::CHislipServer(CGateway& gateway, const CLanConfig& config, CLanLog& log, const CHislipOptions& options)
    : m_cConfig(config), m_cLog(log), m_pcState(std::make_shared<CState>(gateway, log, options, config.m_nIdleSeconds)),
      m_cListener("hislip", log, config.m_cAllow, config.m_nIdleSeconds)
{
    // A client beyond the connection limits learns why before the connection closes.
    m_cListener.setRefusal(hislipMessage(HISLIP_FATAL_ERROR, HISLIP_FATAL_TOO_MANY_CLIENTS, 0, "too many clients"));
    m_cListener.setProtocol(EProtocol::Hislip);
}

CHislipServer::~CHislipServer()
{
    stop();
}

bool CHislipServer::start(unsigned port)
{
    std::shared_ptr<CState> state = m_pcState;
    bool started = m_cListener.start(m_cConfig.m_vecBind, port, [state](CConnection& c) {
        // The first message tells the channel: Initialize opens a synchronous one,
        // AsyncInitialize an asynchronous one; anything else is no way to begin.
        CHislipMessage first;
        auto read = [&c](void* data, std::size_t size) { return c.readExact(data, size); };
        EHislipRead got = readHislipMessage(read, HISLIP_MAX_SUBADDRESS, first);
        std::uint8_t type = first.m_cHeader.m_nType;
        std::string refusal;
        if (got == EHislipRead::Closed)
            return;
        if (got == EHislipRead::Message && type == HISLIP_INITIALIZE)
            serveHislipSync(*state, c, first);
        else if (got == EHislipRead::Message && type == HISLIP_ASYNC_INITIALIZE)
            serveHislipAsync(*state, c, first);
        else if (got == EHislipRead::BadHeader)
            refusal = hislipMessage(HISLIP_FATAL_ERROR, HISLIP_FATAL_BAD_HEADER, 0, "poorly formed message header");
        else
            refusal = hislipMessage(HISLIP_FATAL_ERROR, HISLIP_FATAL_INVALID_INIT, 0, "initialize first");
        if (!refusal.empty()) {
            state->m_cLog.limited(state->m_cLines, "hislip: %s did not begin with an initialization, closed",
                                  c.peerText().c_str());
            c.writeAll(refusal.data(), refusal.size());
        }
    });
    if (started)
        m_cLog.line("HiSLIP on %s", endpointsText(m_cConfig.m_vecBind, m_cListener.port()).c_str());
    return started;
}

void CHislipServer::stop()
{
    m_cListener.stop();
}

} // namespace LbPmxLan
