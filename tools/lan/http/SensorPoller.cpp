#include "tools/lan/http/SensorPoller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/core/Gateway.h"

namespace LbPmxLan {

namespace {

// Time one command or query of the viewer may take, as for a raw-socket client.
constexpr unsigned long VIEWER_IO_TIMEOUT_MS = 5000;
// How long a job (trace, settings) waits for its turn: longer than any one client's mark
// "awaiting an answer" lasts, so that a client that never reads delays the job, not fails it.
constexpr unsigned long JOB_TURN_WAIT_MS = AWAIT_ANSWER_LIMIT_MS + 1000;
constexpr std::size_t ANSWER_CHUNK = 65536;
constexpr std::size_t MAX_ANSWER = 1048576;
// How long the poller waits before opening its link again after the sensor was not available.
constexpr std::chrono::seconds REOPEN_DELAY(1);

std::string trimmed(const std::string& text)
{
    std::size_t b = text.find_first_not_of(" \t\r\n");
    std::size_t e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

} // namespace

bool CSensorTurn::write(const std::string& command, std::string& error)
{
    if (m_bHalted) {
        error = "the gateway is stopping";
        return false;
    }
    std::string line = command + "\n";
    unsigned long written = 0;
    long status = m_cLink.write(line.data(), line.size(), VIEWER_IO_TIMEOUT_MS, 0, false, written);
    if (status == VXI11_LOCKED)
        m_bLocked = true;
    if (status != VXI11_OK)
        error = status == VXI11_LOCKED ? "locked by another client"
                                       : "\"" + command + "\" failed (error " + std::to_string(status) + ")";
    return status == VXI11_OK;
}

bool CSensorTurn::query(const std::string& command, std::string& answer, std::string& error)
{
    answer.clear();
    if (!write(command, error))
        return false;
    std::string chunk;
    long reason = 0;
    do {
        long status = m_cLink.read(
            ANSWER_CHUNK, VIEWER_IO_TIMEOUT_MS, 0, false, -1, [] { return false; }, chunk, reason);
        if (status != VXI11_OK) {
            m_bLocked = m_bLocked || status == VXI11_LOCKED;
            error = "no answer to \"" + command + "\" (error " + std::to_string(status) + ")";
            return false;
        }
        answer += chunk;
    } while ((reason & VXI11_REASON_END) == 0 && answer.size() < MAX_ANSWER);
    answer = trimmed(answer);
    return true;
}

CSensorPoller::CSensorPoller(CGateway& gateway, unsigned index, CLanLog& log)
    // Not viewed until a request, viewer or monitoring says so: a poller made for monitoring
    // alone polls at the monitor interval from the start.
    : m_cGateway(gateway), m_nIndex(index), m_cLog(log),
      m_tTouched(std::chrono::steady_clock::now() - std::chrono::seconds(LINGER_SECONDS))
{
    m_cThread = std::thread([this] { loop(); });
}

CSensorPoller::~CSensorPoller()
{
    halt();
    m_cThread.join();
}

void CSensorPoller::halt()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_bStop = true;
    m_cChanged.notify_all();
}

void CSensorPoller::wake()
{
    // Called with m_cMutex held.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!pageViewed(now)) {
        // Starting again: only readings from now on tell the power now. A monitored poller's
        // last one may be a whole monitor interval old, so it measures at once.
        m_nFreshFrom = m_nSeq;
        m_bPageStarted = true;
    }
    m_tTouched = now;
    m_cChanged.notify_all();
}

void CSensorPoller::touch()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    wake();
}

void CSensorPoller::addViewer()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    wake();
    ++m_nViewers;
}

void CSensorPoller::removeViewer()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    --m_nViewers;
    // The linger counts from the moment the last viewer left.
    m_tTouched = std::chrono::steady_clock::now();
}

bool CSensorPoller::pageViewed(std::chrono::steady_clock::time_point now) const
{
    return m_nViewers > 0 || now - m_tTouched < std::chrono::seconds(LINGER_SECONDS);
}

bool CSensorPoller::viewed(std::chrono::steady_clock::time_point now) const
{
    return m_tMonitor.count() > 0 || pageViewed(now);
}

void CSensorPoller::monitor(std::chrono::milliseconds interval)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    if (m_tMonitor == interval)
        return;
    if (!viewed(std::chrono::steady_clock::now()))
        m_nFreshFrom = m_nSeq; // as wake, but without a page's linger
    m_tMonitor = interval;
    m_cChanged.notify_all();
}

bool CSensorPoller::latest(CReading& reading)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    if (!viewed(std::chrono::steady_clock::now()) || m_nSeq <= m_nFreshFrom || m_deqHistory.empty() ||
        m_strState == "unavailable")
        return false;
    reading = m_deqHistory.back();
    return true;
}

std::string CSensorPoller::idn()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    return m_strIdn;
}

void CSensorPoller::askIdn()
{
    // A job like a page's: in a turn of its own; nobody waits for it.
    std::shared_ptr<CJob> job(new CJob);
    job->m_fJob = [this](CSensorTurn& turn, std::string& error) {
        std::string idn;
        if (!turn.query("*IDN?", idn, error))
            return false;
        std::lock_guard<std::mutex> guard(m_cMutex);
        m_strIdn = idn;
        return true;
    };
    m_deqJobs.push_back(job);
}

bool CSensorPoller::waitReading(std::uint64_t afterSeq, std::chrono::milliseconds wait, CReading& reading,
                                std::string& state)
{
    std::unique_lock<std::mutex> guard(m_cMutex);
    afterSeq = std::max(afterSeq, m_nFreshFrom);
    m_cChanged.wait_for(guard, wait, [&] { return m_bStop || m_nSeq > afterSeq; });
    state = m_strState;
    if (m_nSeq <= afterSeq || m_deqHistory.empty())
        return false;
    reading = m_deqHistory.back();
    return true;
}

std::vector<CReading> CSensorPoller::history()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    return std::vector<CReading>(m_deqHistory.begin(), m_deqHistory.end());
}

std::uint64_t CSensorPoller::polls()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    return m_nPolls;
}

bool CSensorPoller::run(const FSensorJob& job, std::chrono::milliseconds wait, std::string& error)
{
    std::shared_ptr<CJob> entry(new CJob);
    entry->m_fJob = job;
    std::unique_lock<std::mutex> guard(m_cMutex);
    wake();
    m_deqJobs.push_back(entry);
    if (!m_cChanged.wait_for(guard, wait, [&] { return entry->m_bDone || m_bStop; })) {
        // Not run in time: withdrawn, unless the poller has taken it already.
        for (auto it = m_deqJobs.begin(); it != m_deqJobs.end(); ++it) {
            if (*it == entry) {
                m_deqJobs.erase(it);
                error = "the sensor did not answer in time";
                return false;
            }
        }
        m_cChanged.wait(guard, [&] { return entry->m_bDone || m_bStop; });
    }
    if (!entry->m_bDone) {
        error = "the gateway is stopping";
        return false;
    }
    error = entry->m_strError;
    return entry->m_bOk;
}

void CSensorPoller::setState(const std::string& state)
{
    // Called with m_cMutex held.
    if (state != m_strState) {
        m_cLog.limited(m_cStateLog, "web inst%u: %s", m_nIndex,
                       state == "locked" ? "locked by another client, the viewer waits" : ("viewer " + state).c_str());
        m_strState = state;
        m_cChanged.notify_all();
    }
}

void CSensorPoller::poll(CLink& link)
{
    std::string unit;
    std::string value;
    std::string error;
    bool ok = false;
    bool locked = false;
    bool busy = true;
    // A raw-socket query's turn (which waits while another client awaits an answer): both
    // queries and their answers with the sensor to ourselves.
    if (link.beginTurn(VIEWER_IO_TIMEOUT_MS) == VXI11_OK) {
        busy = false;
        CSensorTurn turn(link, m_bStop);
        ok = turn.query("UNIT:POW?", unit, error) && turn.query("MEAS?", value, error);
        locked = turn.locked();
        link.endTurn();
    }
    char* end = nullptr;
    double power = ok ? std::strtod(value.c_str(), &end) : 0;
    ok = ok && end != value.c_str() && *end == '\0' && std::isfinite(power) && (unit == "DBM" || unit == "W");
    std::lock_guard<std::mutex> guard(m_cMutex);
    ++m_nPolls;
    if (ok)
        link.sensor().m_pcCounters->m_nReadings.fetch_add(1, std::memory_order_relaxed);
    if (!ok) {
        setState(locked ? "locked" : busy ? "busy" : "error");
        return;
    }
    CReading reading;
    reading.m_nSeq = ++m_nSeq;
    reading.m_tTime = std::chrono::system_clock::now();
    reading.m_dPower = power;
    reading.m_strUnit = unit;
    m_deqHistory.push_back(reading);
    if (m_deqHistory.size() > HISTORY)
        m_deqHistory.pop_front();
    setState("ok");
    m_cChanged.notify_all();
}

void CSensorPoller::loop()
{
    typedef std::chrono::steady_clock Clock;
    std::unique_ptr<CLink> link;
    std::unique_lock<std::mutex> guard(m_cMutex);
    Clock::time_point next = Clock::now();
    while (!m_bStop) {
        Clock::time_point now = Clock::now();
        if (m_bPageStarted) {
            m_bPageStarted = false;
            next = std::min(next, now);
        }
        if (!viewed(now) && m_deqJobs.empty()) {
            if (link) {
                guard.unlock();
                link.reset();
                guard.lock();
                m_cLog.line("web inst%u: poller stopped, no page open", m_nIndex);
            }
            m_cChanged.wait(guard, [&] { return m_bStop || viewed(Clock::now()) || !m_deqJobs.empty(); });
            continue;
        }
        if (!link) {
            guard.unlock();
            long error = VXI11_OK;
            link = m_cGateway.open("inst" + std::to_string(m_nIndex), error);
            guard.lock();
            if (!link) {
                setState("unavailable");
                for (auto& job : m_deqJobs) {
                    job->m_bDone = true;
                    job->m_strError = "the sensor is not available";
                }
                m_deqJobs.clear();
                m_cChanged.notify_all();
                m_cChanged.wait_for(guard, REOPEN_DELAY, [&] { return m_bStop.load(); });
                continue;
            }
            link->setGone([this] { return m_bStop.load(); }); // its waits end when the gateway stops
            m_cLog.line("web inst%u: poller started", m_nIndex);
            if (m_tMonitor.count() > 0)
                askIdn();
            next = now;
        }
        if (!m_deqJobs.empty()) {
            std::shared_ptr<CJob> job = m_deqJobs.front();
            m_deqJobs.pop_front();
            guard.unlock();
            std::string error;
            bool ok = false;
            if (link->beginTurn(JOB_TURN_WAIT_MS) == VXI11_OK) {
                CSensorTurn turn(*link, m_bStop);
                ok = job->m_fJob(turn, error);
                link->endTurn();
            } else {
                error = "the sensor stayed busy";
            }
            guard.lock();
            job->m_bOk = ok;
            job->m_strError = error;
            job->m_bDone = true;
            m_cChanged.notify_all();
            continue;
        }
        if (now < next) {
            m_cChanged.wait_until(guard, next, [&] { return m_bStop || !m_deqJobs.empty() || m_bPageStarted; });
            continue;
        }
        guard.unlock();
        poll(*link);
        guard.lock();
        if (m_strState == "error") {
            guard.unlock();
            if (link->sensorGone())
                link.reset(); // an unplugged sensor's session stays dead: the next poll opens a new one
            guard.lock();
        }
        next = now +
            (m_strState == "locked"                           ? std::chrono::milliseconds(LOCK_RETRY_MS)
                 : pageViewed(now) || m_tMonitor.count() == 0 ? std::chrono::milliseconds(POLL_MS)
                                                              : m_tMonitor);
    }
    guard.unlock();
    link.reset();
}

CSensorPoller& CSensorPollers::of(unsigned index)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    std::unique_ptr<CSensorPoller>& poller = m_mapPollers[index];
    if (!poller) {
        poller.reset(new CSensorPoller(m_cGateway, index, m_cLog));
        if (m_bHalted)
            poller->halt();
    }
    return *poller;
}

CSensorPoller* CSensorPollers::find(unsigned index)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    auto it = m_mapPollers.find(index);
    return it == m_mapPollers.end() ? nullptr : it->second.get();
}

void CSensorPollers::halt()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_bHalted = true;
    for (auto& poller : m_mapPollers)
        poller.second->halt();
}

void CSensorPollers::stop()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_mapPollers.clear();
}

} // namespace LbPmxLan
