#include "tools/lan/core/Gateway.h"

#include "tools/lan/core/Answer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>

namespace LbPmxLan {

namespace {

// A long wait for data is split into slices of this length; between slices the gateway checks
// whether the client is still there.
constexpr unsigned long READ_SLICE_MS = 1000;
// VI_TMO_INFINITE and other huge client timeouts are bounded by a day.
constexpr unsigned long LONGEST_WAIT_MS = 24ul * 3600 * 1000;
// A sensor hands out an answer whole or not at all, so a link reads it into a buffer of its own
// that starts at this size and grows (up to the largest answer) while the answer does not fit.
constexpr std::size_t FIRST_ANSWER_BUFFER = 65536;
constexpr std::size_t LARGEST_ANSWER = 16 * 1048576;
// How long the check whether a failed session's sensor is gone waits for the sensor's turn.
constexpr unsigned long PROBE_TIMEOUT_MS = 2000;

Clock::time_point deadlineIn(unsigned long ms)
{
    return Clock::now() + std::chrono::milliseconds(std::min(ms, LONGEST_WAIT_MS));
}

unsigned long remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<unsigned long>(left) : 0;
}

// Service-request callbacks by number: the runtime's handler thread finds a callback here, so a
// link closing at the same time never leaves it holding a dangling pointer.
std::mutex s_cSrqMutex;
std::map<std::uintptr_t, std::function<void()>> s_mapSrq;
std::uintptr_t s_nNextSrq = 1;

} // namespace

CLink::CLink(CGateway& gateway, CSensor& sensor, CTurnQueue& turn, ViSession session)
    : m_cGateway(gateway), m_cSensor(sensor), m_cTurn(turn), m_nSession(session), m_vecBuffer(FIRST_ANSWER_BUFFER)
{
}

CLink::~CLink()
{
    endTurn();
    setAwaiting(false);
    enableSrq(false, nullptr);
    if (m_bLocked) {
        viUnlock(m_nSession);
    }
    if (m_bShared) {
        viUnlock(m_nSession);
    }
    viClose(m_nSession);
    m_cGateway.released(m_cSensor);
    m_cTurn.release();
}

ViStatus CLink::setTimeout(unsigned long ms)
{
    // Set for every operation, never cached: the sensor's sessions may share their time-out, so
    // another link's operation can have changed it since this link's last one.
    return viSetAttribute(m_nSession, VI_ATTR_TMO_VALUE, std::min(ms, LONGEST_WAIT_MS));
}

long CLink::beginTurn(unsigned long ioTimeout)
{
    if (m_bHoldsTurn)
        return VXI11_OK;
    if (!m_cTurn.take(this, deadlineIn(ioTimeout), [this] { return clientGone(); }))
        return VXI11_IO_TIMEOUT;
    m_bHoldsTurn = true;
    m_tTurnTaken = Clock::now();
    return VXI11_OK;
}

void CLink::setAwaiting(bool awaiting, unsigned long ioTimeout)
{
    if (awaiting)
        m_cTurn.mark(this, Clock::now() + std::chrono::milliseconds(std::min(ioTimeout, AWAIT_ANSWER_LIMIT_MS)));
    else if (m_bAwaiting)
        m_cTurn.clearMark(this);
    m_bAwaiting = awaiting;
}

void CLink::endTurn()
{
    if (m_bHoldsTurn) {
        m_bHoldsTurn = false;
        m_cSensor.m_pcCounters->busy(Clock::now() - m_tTurnTaken);
        m_cTurn.give();
    }
}

void CLink::countError(ViStatus status)
{
    // A lock held elsewhere is no fault of the sensor's, and a session lost with its sensor is
    // counted once as the unplug the next scan finds, not by every link that meets it.
    if (status >= VI_SUCCESS || status == VI_ERROR_RSRC_LOCKED || status == VI_ERROR_CONN_LOST ||
        status == VI_ERROR_RSRC_NFOUND || status == VI_ERROR_INV_OBJECT)
        return;
    m_cSensor.m_pcCounters->error(status == VI_ERROR_TMO ? ESensorError::Timeout : ESensorError::Refused);
}

ViStatus CLink::exclusive(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock,
                          const std::function<ViStatus()>& op)
{
    if (m_bHoldsTurn) {
        return op(); // the sensor is this link's already (a socket query in progress)
    }
    Clock::time_point ioDeadline = deadlineIn(ioTimeout);
    Clock::time_point lockDeadline = deadlineIn(waitLock ? lockTimeout : 0);
    auto gone = [this] { return clientGone(); };
    Clock::time_point checked = Clock::now();
    for (;;) {
        if (!m_cTurn.take(this, ioDeadline, gone)) {
            return VI_ERROR_TMO;
        }
        std::uint64_t releases = m_cTurn.releases();
        Clock::time_point taken = Clock::now();
        ViStatus status = op();
        m_cSensor.m_pcCounters->busy(Clock::now() - taken);
        // Refused by another link's VISA lock, this link cannot read an answer it awaits until
        // the lock ends (a lock is taken only while no mark lives, so this is a mark renewed
        // after a timed-out read): it goes, so that the lock holder does not wait on it.
        if (status == VI_ERROR_RSRC_LOCKED)
            setAwaiting(false);
        m_cTurn.give(); // itself a release
        if (status != VI_ERROR_RSRC_LOCKED || !waitLock) {
            return status;
        }
        // Another link holds the lock: wait for any release after this link's own, then try again.
        if (!m_cTurn.waitRelease(releases + 1, lockDeadline, gone)) {
            return status;
        }
        // Other links' turns are releases too: on a busy sensor the wait above may end every
        // few milliseconds, before it asks whether the client is still there.
        if (Clock::now() - checked >= std::chrono::milliseconds(GONE_CHECK_MS)) {
            if (clientGone())
                return status;
            checked = Clock::now();
        }
    }
}

bool CLink::waitRelease(std::uint64_t seen, unsigned long ms)
{
    return m_cTurn.waitRelease(seen, deadlineIn(ms), [this] { return clientGone(); });
}

void CLink::dropAnswer()
{
    m_strAnswer.clear();
    m_nAnswerAt = 0;
}

long CLink::write(const char* data, std::size_t size, unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock,
                  unsigned long& written)
{
    dropAnswer(); // a new message makes what is left of the last answer stale
    ViUInt32 count = 0;
    bool asks = answerOf(data, size) != EAnswer::None;
    ViStatus status = exclusive(ioTimeout, lockTimeout, waitLock, [&] {
        ViStatus s = setTimeout(std::min(ioTimeout, LONGEST_WRITE_MS));
        s = s < VI_SUCCESS
            ? s
            : viWrite(m_nSession, reinterpret_cast<ViConstBuf>(data), static_cast<ViUInt32>(size), &count);
        // Before the turn is given back, so that no other link's operation starts between the two.
        setAwaiting(s >= VI_SUCCESS && asks, ioTimeout);
        return s;
    });
    m_bFailed = status < VI_SUCCESS;
    countError(status);
    written = count;
    return vxi11ErrorOf(status);
}

ViStatus CLink::fetchAnswer(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock,
                            const std::function<bool()>& gone)
{
    Clock::time_point deadline = deadlineIn(ioTimeout);
    return exclusive(ioTimeout, lockTimeout, waitLock, [&] {
        for (;;) {
            unsigned long left = remainingMs(deadline);
            ViStatus s = setTimeout(std::min(left, READ_SLICE_MS));
            ViUInt32 count = 0;
            if (s >= VI_SUCCESS) {
                s = viRead(m_nSession, reinterpret_cast<ViPBuf>(m_vecBuffer.data()),
                           static_cast<ViUInt32>(m_vecBuffer.size()), &count);
                if (s >= VI_SUCCESS) {
                    m_strAnswer.assign(m_vecBuffer.data(), count);
                    setAwaiting(false); // before the turn is given back: the next waiter goes on at once
                }
            }
            if (s == VI_ERROR_USER_BUF && m_vecBuffer.size() < LARGEST_ANSWER) {
                m_vecBuffer.resize(std::min(m_vecBuffer.size() * 4, LARGEST_ANSWER)); // the sensor keeps the answer
                continue;
            }
            if (s != VI_ERROR_TMO || left <= READ_SLICE_MS || gone() || clientGone()) {
                return s;
            }
        }
    });
}

long CLink::read(std::size_t max, unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock, int termChar,
                 const std::function<bool()>& gone, std::string& data, long& reason)
{
    reason = 0;
    data.clear();
    if (max == 0) {
        return VXI11_PARAMETER;
    }
    if (m_nAnswerAt >= m_strAnswer.size()) {
        dropAnswer();
        ViStatus status = fetchAnswer(ioTimeout, lockTimeout, waitLock, gone);
        m_bFailed = status < VI_SUCCESS && status != VI_ERROR_TMO;
        countError(status);
        // The answer is here (or will not come); a late one stays the client's for a while.
        setAwaiting(status == VI_ERROR_TMO && m_bAwaiting, ioTimeout);

        if (status < VI_SUCCESS) {
            dropAnswer();
            return vxi11ErrorOf(status);
        }
    }
    std::size_t take = std::min(max, m_strAnswer.size() - m_nAnswerAt);
    if (termChar >= 0) {
        std::size_t at = m_strAnswer.find(static_cast<char>(termChar), m_nAnswerAt);
        if (at != std::string::npos && at < m_nAnswerAt + take) {
            take = at + 1 - m_nAnswerAt;
            reason |= VXI11_REASON_CHR;
        }
    }
    data.assign(m_strAnswer, m_nAnswerAt, take);
    m_nAnswerAt += take;
    if (m_nAnswerAt == m_strAnswer.size()) {
        reason |= VXI11_REASON_END;
        dropAnswer();
    } else if (reason == 0) {
        reason = VXI11_REASON_REQCNT;
    }
    return VXI11_OK;
}

bool CLink::sensorGone()
{
    if (!m_bFailed)
        return false;
    // A session whose sensor was unplugged fails every call for good, even after the sensor
    // returns; a living one answers its status byte unless another link holds it.
    ViUInt16 stb = 0;
    ViStatus status = exclusive(PROBE_TIMEOUT_MS, 0, false, [&] {
        ViStatus s = setTimeout(PROBE_TIMEOUT_MS);
        return s < VI_SUCCESS ? s : viReadSTB(m_nSession, &stb);
    });
    return status < VI_SUCCESS && status != VI_ERROR_TMO && status != VI_ERROR_RSRC_LOCKED &&
        status != VI_ERROR_RSRC_BUSY;
}

long CLink::readStb(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock, unsigned char& stb)
{
    ViUInt16 value = 0;
    ViStatus status = exclusive(ioTimeout, lockTimeout, waitLock, [&] {
        ViStatus s = setTimeout(std::min(ioTimeout, LONGEST_WRITE_MS));
        return s < VI_SUCCESS ? s : viReadSTB(m_nSession, &value);
    });
    stb = static_cast<unsigned char>(value);
    return vxi11ErrorOf(status);
}

long CLink::trigger(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock)
{
    return vxi11ErrorOf(exclusive(ioTimeout, lockTimeout, waitLock, [&] {
        ViStatus s = setTimeout(std::min(ioTimeout, LONGEST_WRITE_MS));
        s = s < VI_SUCCESS ? s : viAssertTrigger(m_nSession, VI_TRIG_PROT_DEFAULT);
        if (s >= VI_SUCCESS)
            setAwaiting(true, ioTimeout); // a measurement whose result this client reads
        return s;
    }));
}

long CLink::clear(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock)
{
    dropAnswer();
    setAwaiting(false);
    return vxi11ErrorOf(exclusive(ioTimeout, lockTimeout, waitLock, [&] {
        ViStatus s = setTimeout(std::min(ioTimeout, LONGEST_WRITE_MS));
        return s < VI_SUCCESS ? s : viClear(m_nSession);
    }));
}

long CLink::lock(unsigned long lockTimeout, bool waitLock, const std::string* sharedKey)
{
    bool& held = sharedKey ? m_bShared : m_bLocked;
    if (held) {
        return VXI11_OK; // one level per kind, as VXI-11 knows no nesting
    }
    // The lock is taken in the sensor's turn, so only while no other link awaits an answer:
    // a client that has sent a query reads its answer before another one locks it out (the
    // holder never waits on a mark whose owner the lock keeps from reading). The turn is
    // waited for as long as another client's answer may keep the sensor (AWAIT_ANSWER_LIMIT_MS),
    // or the lock timeout when longer, also without waitlock: only another client's lock
    // refuses at once. Attempts are immediate; between them the link waits for a release (an
    // unlock, a link closed), and asks every GONE_CHECK_MS whether its client went.
    unsigned long turnWait = std::max(waitLock ? lockTimeout : 0, AWAIT_ANSWER_LIMIT_MS);
    ViChar key[VI_FIND_BUFLEN] = {0};
    ViStatus status = exclusive(turnWait, lockTimeout, waitLock, [&] {
        ViStatus s = viLock(m_nSession, sharedKey ? VI_SHARED_LOCK : VI_EXCLUSIVE_LOCK, 0,
                            sharedKey ? sharedKey->c_str() : VI_NULL, sharedKey ? key : VI_NULL);
        return s == VI_ERROR_TMO ? VI_ERROR_RSRC_LOCKED : s;
    });
    // A shared lock of another key is held: refused at once, like one that stayed busy.
    if (status == VI_ERROR_TMO || status == VI_ERROR_RSRC_LOCKED || status == VI_ERROR_INV_ACCESS_KEY) {
        return VXI11_LOCKED;
    }
    held = status >= VI_SUCCESS;
    return vxi11ErrorOf(status);
}

ViAccessMode CLink::lockState()
{
    ViAccessMode state = VI_NO_LOCK;
    return viGetAttribute(m_nSession, VI_ATTR_RSRC_LOCK_STATE, &state) >= VI_SUCCESS ? state : VI_NO_LOCK;
}

long CLink::unlock()
{
    // The runtime releases a session's exclusive lock before its shared one, in the same order.
    bool& held = m_bLocked ? m_bLocked : m_bShared;
    if (!held) {
        return VXI11_NO_LOCK;
    }
    viUnlock(m_nSession);
    held = false;
    setAwaiting(false); // an answer not read before the unlock is the client's no longer
    m_cTurn.release();
    return VXI11_OK;
}

ViStatus _VI_FUNCH CLink::onServiceRequest(ViSession, ViEventType, ViEvent, ViAddr user)
{
    std::function<void()> srq;
    {
        std::lock_guard<std::mutex> guard(s_cSrqMutex);
        auto it = s_mapSrq.find(reinterpret_cast<std::uintptr_t>(user));
        if (it != s_mapSrq.end())
            srq = it->second;
    }
    if (srq)
        srq();
    return VI_SUCCESS;
}

long CLink::enableSrq(bool enable, std::function<void()> srq)
{
    if (m_nSrqId != 0) {
        viDisableEvent(m_nSession, VI_EVENT_SERVICE_REQ, VI_HNDLR);
        viUninstallHandler(m_nSession, VI_EVENT_SERVICE_REQ, onServiceRequest, reinterpret_cast<ViAddr>(m_nSrqId));
        std::lock_guard<std::mutex> guard(s_cSrqMutex);
        s_mapSrq.erase(m_nSrqId);
        m_nSrqId = 0;
    }
    if (!enable) {
        return VXI11_OK;
    }
    std::uintptr_t id;
    {
        std::lock_guard<std::mutex> guard(s_cSrqMutex);
        id = s_nNextSrq++;
        s_mapSrq[id] = srq;
    }
    ViStatus status =
        viInstallHandler(m_nSession, VI_EVENT_SERVICE_REQ, onServiceRequest, reinterpret_cast<ViAddr>(id));
    if (status >= VI_SUCCESS) {
        status = viEnableEvent(m_nSession, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL);
        if (status < VI_SUCCESS) {
            viUninstallHandler(m_nSession, VI_EVENT_SERVICE_REQ, onServiceRequest, reinterpret_cast<ViAddr>(id));
        }
    }
    if (status < VI_SUCCESS) {
        std::lock_guard<std::mutex> guard(s_cSrqMutex);
        s_mapSrq.erase(id);
        return vxi11ErrorOf(status);
    }
    m_nSrqId = id;
    return VXI11_OK;
}

} // namespace LbPmxLan
