// CPmxSession's lifetime and its frame: opening and closing the sensor at the library, the busy
// flag that runs one command at a time, the caller of that command and its abandon, the state
// machine under its lock, and the session's description. The commands themselves (write, read,
// clear, the status byte) live in PmxSessionIo.cpp, the library's notifications in
// PmxSessionEvents.cpp.
#include "sensor/PmxSession.h"

#include "core/Interlocked.h"
#include "sensor/PmxSessionDispatcher.h"
#include "sensor/PmxSessionState.h"

#include <new>
#include <utility>

namespace LbPmxVisa {

static LbCore::CLogger s_cLogger = LbCore::CLogManager::getLogger("CPmxSession");

// The attribute fields start at the usual VISA defaults: END suppression off, END sent with
// the last byte, termination character line feed, not enabled.
CPmxSession::CPmxSession(CPmxSessionDispatcher* dispatcher, const CPmxResourceInfo& resource)
    : LbCore::CParent<CPmxSessionDispatcher>(dispatcher), m_cResourceInfo(resource),
      m_pcState(CIPmxSessionState::noData()), m_cStateLock(), m_nAnnouncements(0), m_nStateDepth(0), m_nReaderWakes(0),
      m_lHandle(0), m_cEventDispatcher(this), m_nCommandCount(0), m_nMessageCount(0), m_lBusy(0), m_cDataSemaphore(0),
      m_cMessageQueue(10), m_cErrorQueue(this), m_nTimeout(5000), m_nDataFormat(0), m_nSuppressEndEnabled(0),
      m_nSendEndEnabled(1), m_nTermCharEnabled(0), m_nTermChar('\n'), m_bReplyHeld(false), m_bSensorRemoved(false),
      m_pcCaller(nullptr), m_bAbandoned(false)
{
}

// Never throws: the session is released from destructors and cleanup paths of its users. A
// failure to close is logged and the session leaves the dispatcher all the same.
CPmxSession::~CPmxSession()
{
    if (m_lHandle != 0) {
        try {
            s_cLogger.info("LbPmxVisa::CPmxSession::~CPmxSession") << "Closing session " << this;
            getParent()->callChecked(&CIPmxCommands::closeSensor, *this);
            s_cLogger.info("LbPmxVisa::CPmxSession::~CPmxSession") << "Session closed successfully";
        } catch (const std::exception& e) {
            s_cLogger.error("LbPmxVisa::CPmxSession::~CPmxSession")
                << "Closing session " << this << " failed: " << e.what();
        }
        m_cMessageQueue.interrupt();
        try {
            getParent()->detach(*this);
        } catch (const std::exception& e) {
            s_cLogger.error("LbPmxVisa::CPmxSession::~CPmxSession")
                << "Leaving the dispatcher failed for session " << this << ": " << e.what();
        }
    } else {
        try {
            getParent()->closeDriverIfIdle();
        } catch (const std::exception& e) {
            s_cLogger.error("LbPmxVisa::CPmxSession::~CPmxSession") << "Closing the driver failed: " << e.what();
        }
    }
    // The event thread uses the error queue, the message queue and the data semaphore, which
    // are destroyed before the event dispatcher: it must end first.
    m_cEventDispatcher.shutdown();
}

void CPmxSession::open()
{
    s_cLogger.info("LbPmxVisa::CPmxSession::open") << "Open session";
    getParent()->callChecked(&CIPmxCommands::openSensor, m_cResourceInfo, &m_lHandle);
    s_cLogger.info("LbPmxVisa::CPmxSession::open") << "Session opened successfully: " << this;
    getParent()->registerSession(*this);
    m_cEventDispatcher.addListener(this);
}

void CPmxSession::execute(const CSessionCommand& command)
{
    if (LbCore::interlockedCompareExchange(&m_lBusy, 1, 0) != 0) {
        throw CPmxSessionIsBusyException();
    }
    s_cLogger.debug("LbPmxVisa::CPmxSession::execute") << "Executing command for session " << this;
    try {
        // Commands are handed over as constant references but are ordinary objects.
        const_cast<CSessionCommand&>(command).execute(*this);
    } catch (...) {
        if (LbCore::interlockedCompareExchange(&m_lBusy, 0, 1) != 1) {
            s_cLogger.error("LbPmxVisa::CPmxSession::execute")
                << "::InterlockedCompareExchange failed for session " << this;
        }
        throw;
    }
    if (LbCore::interlockedCompareExchange(&m_lBusy, 0, 1) != 1) {
        s_cLogger.error("LbPmxVisa::CPmxSession::execute")
            << "::InterlockedCompareExchange failed for session " << this;
    }
}

// A caller marks itself closing before it calls abandon, which takes the same lock: either the
// scope sees the mark, or abandon sees the caller.
CPmxSession::CCallerScope::CCallerScope(CPmxSession& session, const CIPmxCaller* caller) : m_rSession(session)
{
    LbCore::CMutexLock guard(session.m_cCallerLock);
    if (caller != nullptr && caller->isClosing()) {
        throw CPmxAbandonedException();
    }
    session.m_pcCaller = caller;
    session.m_bAbandoned = false;
}

CPmxSession::CCallerScope::~CCallerScope()
{
    LbCore::CMutexLock guard(m_rSession.m_cCallerLock);
    m_rSession.m_pcCaller = nullptr;
    m_rSession.m_bAbandoned = false;
}

// The wake-ups stay behind if the command is not waiting: the message is purged by the next
// write, and a reader that wakes in vain waits again.
void CPmxSession::abandon(const CIPmxCaller* caller)
{
    class CPmxAbandonedMessage : public CPmxSessionMessage {
    public:
        void deliver() override { throw CPmxAbandonedException(); }
    };
    LbCore::CMutexLock guard(m_cCallerLock);
    if (caller == nullptr || m_pcCaller != caller) {
        return;
    }
    m_bAbandoned = true;
    queueMessage(new (std::nothrow) CPmxAbandonedMessage());
    m_cDataSemaphore.release(1);
}

bool CPmxSession::isAbandoned()
{
    LbCore::CMutexLock guard(m_cCallerLock);
    return m_bAbandoned;
}

const CIPmxSessionState* CPmxSession::getState() const
{
    LbCore::CLock<LbCore::CCriticalSection> lock(m_cStateLock);
    return m_pcState.load();
}

CPmxSession::CStateScope::CStateScope(CPmxSession& session) : m_rSession(session)
{
    session.m_cStateLock.enter();
    ++session.m_nStateDepth;
}

CPmxSession::CStateScope::~CStateScope()
{
    unsigned wakes = 0;
    if (--m_rSession.m_nStateDepth == 0) {
        std::swap(wakes, m_rSession.m_nReaderWakes);
    }
    m_rSession.m_cStateLock.leave();
    if (wakes > 0) {
        try {
            m_rSession.m_cDataSemaphore.release(wakes);
        } catch (const std::exception& e) {
            s_cLogger.error("LbPmxVisa::CPmxSession::CStateScope::~CStateScope")
                << "Could not wake the reader of session " << &m_rSession << ": " << e.what();
        }
    }
}

void CPmxSession::wakeReader()
{
    CStateScope scope(*this);
    ++m_nReaderWakes;
}

void CPmxSession::changeState(const CIPmxSessionState* target)
{
    CStateScope scope(*this);
    const CIPmxSessionState* current = m_pcState.load();
    s_cLogger.debug("LbPmxVisa::CPmxSession::changeState")
        << "Changing state from " << current->getName() << " to " << target->getName() << " for session " << this;
    try {
        m_pcState = current->nextState(*this, target);
    } catch (const CIPmxSessionState::CPmxInvalidStateException&) {
        s_cLogger.debug("LbPmxVisa::CPmxSession::changeState")
            << "---ERROR-- CPmxInvalidStateException "
            << "Can't change state from " << current->getName() << " into state " << target->getName();
    }
}

bool CPmxSession::changeStateFrom(const CIPmxSessionState* expected, const CIPmxSessionState* target)
{
    CStateScope scope(*this);
    if (m_pcState.load() != expected) {
        return false;
    }
    changeState(target);
    return true;
}

std::uint64_t CPmxSession::getAnnouncements() const
{
    LbCore::CLock<LbCore::CCriticalSection> lock(m_cStateLock);
    return m_nAnnouncements;
}

bool CPmxSession::dropAnnouncement(std::uint64_t announcements)
{
    CStateScope scope(*this);
    if (m_nAnnouncements != announcements) {
        return false;
    }
    changeState(CIPmxSessionState::noData());
    return true;
}

void CPmxSession::serialize(LbCore::CLogMessage& message) const
{
    message << "[Id: " << static_cast<std::int32_t>(static_cast<std::uint32_t>(m_lHandle & 0xFFFFFFFF))
            << ", State: " << getState()->getName() << ", Resource: " << g_pcPmxSerializer->serialize(m_cResourceInfo)
            << "]";
}

} // namespace LbPmxVisa
