#include "tools/lan/transport/Net.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <utility>

#include "tools/lan/transport/AllowList.h"
#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

namespace {
// A client that takes no data for this long is treated as gone.
constexpr int SEND_TIMEOUT_SECONDS = 10;
// How many free ports a listener on several addresses tries before it gives up.
constexpr int FREE_PORT_ATTEMPTS = 16;
} // namespace

CConnection::CConnection(TSocket socket, const CIpAddress& peer, unsigned idleSeconds)
    : m_nSocket(socket), m_cPeer(peer), m_nIdleMs(idleSeconds == 0 ? -1 : static_cast<int>(idleSeconds) * 1000)
{
    socketConfigure(socket, SEND_TIMEOUT_SECONDS, m_nIdleMs);
}

CConnection::~CConnection()
{
    socketClose(m_nSocket);
}

std::size_t CConnection::readSome(void* data, std::size_t size)
{
    if (m_nAheadAt < m_nAheadEnd) {
        std::size_t n = std::min(size, m_nAheadEnd - m_nAheadAt);
        std::memcpy(data, m_aAhead + m_nAheadAt, n);
        m_nAheadAt += n;
        return n;
    }
    long n = socketReceiveWithin(m_nSocket, data, size, m_nIdleMs);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool CConnection::readExact(void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        // A small read fills the read-ahead first; a large one goes to `data` directly.
        if (m_nAheadAt == m_nAheadEnd && size < READ_AHEAD) {
            std::size_t got = readSome(m_aAhead, READ_AHEAD);
            if (got == 0) {
                return false;
            }
            m_nAheadAt = 0;
            m_nAheadEnd = got;
        }
        std::size_t n = readSome(p, size);
        if (n == 0) {
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

bool CConnection::writeAll(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        long n = socketSend(m_nSocket, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CConnection::peerGone() const
{
    return socketPeerGone(m_nSocket);
}

bool CConnection::inputWaiting(int ms) const
{
    return m_nAheadAt < m_nAheadEnd || socketReadable(m_nSocket, ms);
}

void CConnection::shutdown()
{
    socketShutdown(m_nSocket);
}

// Open connections of the listeners that share it, in total and by client address.
class CConnectionTally {
public:
    void setLimits(unsigned total, unsigned perClient)
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        m_nMaxTotal = total;
        m_nMaxPerClient = perClient;
    }
    // A new tally with this one's limits and no connections.
    std::unique_ptr<CConnectionTally> withSameLimits()
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        std::unique_ptr<CConnectionTally> tally(new CConnectionTally);
        tally->setLimits(m_nMaxTotal, m_nMaxPerClient);
        return tally;
    }
    // Counts a new connection; false (and `why` set) when it would exceed a limit.
    bool add(const CIpAddress& peer, std::string& why)
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        unsigned& fromPeer = m_mapByPeer[peer];
        if (m_nTotal >= m_nMaxTotal) {
            why = std::to_string(m_nTotal) + " connections open, the limit";
        } else if (fromPeer >= m_nMaxPerClient) {
            why = std::to_string(fromPeer) + " connections open from that client, the limit";
        } else {
            ++m_nTotal;
            ++fromPeer;
            return true;
        }
        if (fromPeer == 0)
            m_mapByPeer.erase(peer);
        return false;
    }
    void remove(const CIpAddress& peer)
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        --m_nTotal;
        auto it = m_mapByPeer.find(peer);
        if (it != m_mapByPeer.end() && --it->second == 0)
            m_mapByPeer.erase(it);
    }

private:
    std::mutex m_cMutex;
    unsigned m_nMaxTotal = DEFAULT_MAX_CONNECTIONS;
    unsigned m_nMaxPerClient = DEFAULT_MAX_CLIENT_CONNECTIONS;
    unsigned m_nTotal = 0;
    std::map<CIpAddress, unsigned> m_mapByPeer;
};

namespace {

CConnectionTally s_cTally;

} // namespace

void setConnectionLimits(unsigned total, unsigned perClient)
{
    s_cTally.setLimits(total, perClient);
}

CListener::CListener(const std::string& name, CLanLog& log, const CAllowList& allow, unsigned idleSeconds)
    : m_strName(name), m_cLog(log), m_cAllow(allow), m_nIdleSeconds(idleSeconds), m_pcTally(&s_cTally),
      m_pcRefusals(new CLogBudget), m_pcShortage(new CLogBudget), m_pcLines(new CLogBudget)
{
}

void CListener::countOnItsOwn()
{
    m_pcOwnTally = s_cTally.withSameLimits();
    m_pcTally = m_pcOwnTally.get();
}

CListener::~CListener()
{
    stop();
}

bool CListener::start(const std::vector<CIpAddress>& addresses, unsigned port, FConnectionHandler handler)
{
    m_fHandler = handler;
    // A free port chosen for the first address may be taken on another (by a client's own end of
    // a connection, say): then every address tries another free port, a few times.
    for (int attempt = 1;; ++attempt) {
        m_nPort = port;
        std::string error;
        const CIpAddress* failed = nullptr;
        for (const CIpAddress& address : addresses) {
            unsigned bound = 0;
            TSocket listener = socketListen(address, m_nPort, bound, error);
            if (listener == NO_SOCKET) {
                failed = &address;
                break;
            }
            m_vecListeners.push_back(listener);
            m_nPort = bound; // the first address's port is the others' too
        }
        if (!failed)
            break;
        const bool again = port == 0 && !m_vecListeners.empty() && attempt < FREE_PORT_ATTEMPTS;
        for (TSocket opened : m_vecListeners) {
            socketWakeListener(opened);
            socketCloseListener(opened);
        }
        m_vecListeners.clear();
        if (!again) {
            m_cLog.line("%s: cannot listen on %s:%u: %s", m_strName.c_str(), failed->urlHost().c_str(), m_nPort,
                        error.c_str());
            return false;
        }
    }
    m_cReapThread = std::thread([this] { reapLoop(); });
    for (TSocket listener : m_vecListeners)
        m_vecAcceptThreads.emplace_back([this, listener] { acceptLoop(listener); });
    return true;
}

void CListener::acceptLoop(TSocket listener)
{
    bool paused = false; // accepting is paused for lack of resources
    for (;;) {
        CIpAddress peer;
        bool retry = false;
        std::string shortage;
        TSocket socket = socketAccept(listener, peer, retry, shortage);
        if (m_bStopping) {
            if (socket != NO_SOCKET)
                socketClose(socket);
            return;
        }
        if (!shortage.empty()) {
            // The connection waits in the backlog; a spin would only burn the processor.
            if (!paused)
                m_cLog.limited(*m_pcShortage, "%s: cannot accept connections (%s); retrying every %d ms",
                               m_strName.c_str(), shortage.c_str(), ACCEPT_PAUSE_MS);
            paused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_PAUSE_MS));
            continue;
        }
        if (socket == NO_SOCKET) {
            if (retry)
                continue;
            m_cLog.line("%s: accepting connections failed", m_strName.c_str());
            return;
        }
        if (paused)
            m_cLog.limited(*m_pcShortage, "%s: accepting connections again", m_strName.c_str());
        paused = false;
        try {
            auto connection = std::make_shared<CConnection>(socket, peer, m_nIdleSeconds);
            socket = NO_SOCKET; // the connection owns it
            if (!m_cAllow.allows(peer)) {
                m_cLog.limited(*m_pcRefusals, "%s: refused %s (not in the allow-list)", m_strName.c_str(),
                               connection->peerText().c_str());
                if (m_pcCounters)
                    m_pcCounters->refused(ERefusal::AllowList);
                continue;
            }
            std::string why;
            if (!m_pcTally->add(peer, why)) {
                m_cLog.limited(*m_pcRefusals, "%s: refused %s (%s)", m_strName.c_str(), connection->peerText().c_str(),
                               why.c_str());
                if (m_pcCounters)
                    m_pcCounters->refused(ERefusal::Limit);
                if (!m_strRefusal.empty())
                    connection->writeAll(m_strRefusal.data(), m_strRefusal.size());
                continue;
            }
            serveOne(connection);
        } catch (const std::exception& e) {
            // Memory is short (bad_alloc); the connection, if made, closes with its last owner.
            if (socket != NO_SOCKET)
                socketClose(socket);
            m_cLog.limited(*m_pcRefusals, "%s: refused a connection (%s)", m_strName.c_str(), e.what());
        }
    }
}

void CListener::serveOne(std::shared_ptr<CConnection> connection)
{
    CIpAddress peer = connection->peer();
    std::unique_lock<std::mutex> guard(m_cMutex);
    try {
        std::unique_ptr<CWorker> entry(new CWorker);
        m_lstWorkers.push_back(std::move(entry));
    } catch (const std::exception&) {
        m_pcTally->remove(peer);
        throw;
    }
    CWorker* worker = m_lstWorkers.back().get();
    worker->m_pcConnection = connection;
    try {
        worker->m_cThread = std::thread([this, worker, connection]() mutable {
            if (m_pcCounters)
                m_pcCounters->opened();
            try {
                m_fHandler(*connection);
            } catch (const std::exception& e) {
                m_cLog.line("%s: %s: connection ended (%s)", m_strName.c_str(), connection->peerText().c_str(),
                            e.what());
            }
            if (m_pcCounters)
                m_pcCounters->closed();
            connection->shutdown();
            CIpAddress client = connection->peer();
            std::lock_guard<std::mutex> done(m_cMutex);
            worker->m_pcConnection.reset();
            connection.reset(); // closes the socket now, not when the thread is joined
            m_pcTally->remove(client);
            worker->m_bDone = true;
            m_cFinished.notify_all();
        });
    } catch (const std::exception& e) {
        // No thread (a task or address-space limit: system_error, or bad_alloc for its state):
        // this client is refused, the others go on. A worker left in the list would never be
        // done, and stop would wait for it for ever.
        m_lstWorkers.pop_back();
        m_pcTally->remove(peer);
        guard.unlock();
        if (m_pcCounters)
            m_pcCounters->refused(ERefusal::Limit);
        m_cLog.limited(*m_pcRefusals, "%s: refused %s (cannot start a thread: %s)", m_strName.c_str(),
                       connection->peerText().c_str(), e.what());
    }
}

void CListener::reapLoop()
{
    std::unique_lock<std::mutex> guard(m_cMutex);
    for (;;) {
        std::list<std::unique_ptr<CWorker>> finished;
        for (auto it = m_lstWorkers.begin(); it != m_lstWorkers.end();) {
            if ((*it)->m_bDone)
                finished.splice(finished.end(), m_lstWorkers, it++);
            else
                ++it;
        }
        if (!finished.empty()) {
            guard.unlock();
            for (auto& worker : finished)
                worker->m_cThread.join();
            guard.lock();
            continue;
        }
        if (!m_bReaping && m_lstWorkers.empty())
            return;
        m_cFinished.wait(guard);
    }
}

void CListener::stop()
{
    if (m_vecListeners.empty()) {
        return;
    }
    m_bStopping = true;
    for (TSocket listener : m_vecListeners)
        socketWakeListener(listener);
    for (std::thread& thread : m_vecAcceptThreads)
        thread.join();
    m_vecAcceptThreads.clear();
    for (TSocket listener : m_vecListeners)
        socketCloseListener(listener);
    m_vecListeners.clear();
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        for (auto& worker : m_lstWorkers) {
            if (worker->m_pcConnection)
                worker->m_pcConnection->shutdown();
        }
        m_bReaping = false;
        m_cFinished.notify_all();
    }
    m_cReapThread.join();
}

} // namespace LbPmxLan
