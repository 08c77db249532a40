// CPmxSession's commands and their answers, each run under the busy flag: write turns a command
// string into library calls and waits for the sensor's acknowledgement, read answers from the
// state machine or a kept reply, clear empties the device; readSTB emulates the status byte.
// Lifetime, the busy flag, callers and the state machine live in PmxSession.cpp, the library's
// notifications in PmxSessionEvents.cpp.
#include "sensor/PmxSession.h"

#include "sensor/PmxDataBuffer.h"
#include "sensor/PmxScpiCommandParser.h"
#include "sensor/PmxSessionDispatcher.h"
#include "sensor/PmxSessionState.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace LbPmxVisa {

static LbCore::CLogger s_cLogger = LbCore::CLogManager::getLogger("CPmxSession");

namespace {

typedef LbCore::CQueue<CPmxSession::CPmxSessionMessage> CMessageQueue;

// The VISA time-out is unsigned 64-bit; waits take 32 bits, where 0xFFFFFFFF means no limit.
unsigned toWait(std::uint64_t timeoutMs)
{
    return timeoutMs >= LbCore::CSemaphore::INFINITE_WAIT ? LbCore::CSemaphore::INFINITE_WAIT
                                                          : static_cast<unsigned>(timeoutMs);
}

// A command's first line, as far as a C string reads it (a NUL byte ends it too). By hand: it
// runs on every write, and a search for any of a set looks each character up in the set.
std::string_view firstLine(const std::string& text)
{
    std::string::size_type end = 0;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') {
        ++end;
    }
    return std::string_view(text.data(), end);
}

} // namespace

// The sensor answers a refused command with the error and then the command's acceptance. Taking
// that acceptance here leaves no answer of this command for the next one. Messages are told
// apart by what they do, not by the callback's value. Without an acceptance in time the count
// stays one behind and the next command's purge accounts for it. The wait is bounded by the
// grace even with an infinite time-out: the refusal is the command's answer, and the caller gets it.
void CPmxSession::takeAcknowledgement()
{
    const std::uint64_t timeout = std::min<std::uint64_t>(m_nTimeout, m_nRefusalGrace);
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    for (;;) {
        const std::uint64_t spent = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        const std::uint64_t left = spent >= timeout ? 0 : timeout - spent;
        CPmxSessionMessage* message = nullptr;
        if (m_cMessageQueue.pop(message, toWait(left)) != CMessageQueue::RESULT_ITEM) {
            return;
        }
        std::unique_ptr<CPmxSessionMessage> owner(message);
        try {
            owner->deliver();
        } catch (const CPmxSessionDispatcher::CPmxCommandException&) {
            continue; // a further error of the same command; its acceptance is still to come
        }
        ++m_nMessageCount;
        return;
    }
}

void CPmxSession::clearMessages()
{
    CPmxSessionMessage* message = nullptr;
    int result;
    while ((result = m_cMessageQueue.pop(message, 0)) != CMessageQueue::RESULT_TIMEOUT) {
        if (result == CMessageQueue::RESULT_ITEM) {
            delete message;
        }
    }
}

void CPmxSession::dropReply()
{
    m_bReplyHeld = false;
    m_cReply.clear();
}

void CPmxSession::write(const std::string& command, const CIPmxCaller* caller)
{
    class CWriteCommand : public CSessionCommand {
    public:
        CWriteCommand(const std::string& text, const CIPmxCaller* caller) : m_sText(text), m_pcCaller(caller) { }

        void execute(CPmxSession& session) override
        {
            CCallerScope scope(session, m_pcCaller);
            if (isHeaderForm("FETCh?", firstLine(m_sText))) {
                s_cLogger.debug("LbPmxVisa::CPmxSession::write::CWriteCommand::execute")
                    << "fetch command executed " << &session;
                return;
            }
            session.dropReply();
            session.clearMessages();
            ++session.m_nCommandCount;
            // Answers of earlier commands that were never accounted for are purged before this
            // command is sent: purging after the send would throw away this command's own
            // answer when the sensor answers at once, and the writer would wait in vain.
            int result = CMessageQueue::RESULT_ITEM;
            while (session.m_nMessageCount + 1 < session.m_nCommandCount && result == CMessageQueue::RESULT_ITEM) {
                s_cLogger.warn("LbPmxVisa::CPmxSession::write::CWriteCommand::execute")
                    << "Asynchronous Message detected! Will be deleted to ensure stable further working!";
                if (session.m_cMessageQueue.size() >= 1) {
                    CPmxSessionMessage* stale = nullptr;
                    result = session.m_cMessageQueue.pop(stale, 0);
                    if (result == CMessageQueue::RESULT_ITEM) {
                        delete stale;
                    }
                }
                ++session.m_nMessageCount;
            }

            session.changeState(CIPmxSessionState::noData());
            CPmxSessionDispatcher* dispatcher = session.getParent();
            dispatcher->callChecked(&CIPmxCommands::emptyAllBuffers, session);
            s_cLogger.debug("LbPmxVisa::CPmxSession::write::CWriteCommand::execute")
                << "Execute PmxSendCommand(...) [" << m_sText << "] for session " << &session;
            dispatcher->callChecked(&CIPmxCommands::sendCommand, session, m_sText);

            // Set before the removal message is queued: a writer that misses the message sees the flag.
            if (session.m_bSensorRemoved) {
                throw CPmxSensorRemovedException();
            }
            if (session.isAbandoned()) { // its message may have gone with the purge above
                throw CPmxAbandonedException();
            }
            CPmxSessionMessage* message = nullptr;
            if (session.m_cMessageQueue.pop(message, toWait(session.m_nTimeout)) != CMessageQueue::RESULT_ITEM) {
                s_cLogger.info("LbPmxVisa::CPmxSession::write::CWriteCommand::execute")
                    << "No message arrived for session " << &session;
                ++session.m_nMessageCount;
                return;
            }
            std::unique_ptr<CPmxSessionMessage> owner(message);
            s_cLogger.debug("LbPmxVisa::CPmxSession::write::CWriteCommand::execute")
                << "Message arrived " << session.m_nMessageCount << " / " << session.m_nCommandCount << " for session "
                << &session;
            s_cLogger.debug("LbPmxVisa::CPmxSession::write::CWriteCommand::execute")
                << "Delivering message for session " << &session;
            try {
                owner->deliver();
            } catch (const CPmxSessionDispatcher::CPmxCommandException&) {
                owner.reset();
                session.takeAcknowledgement();
                throw;
            }
            ++session.m_nMessageCount;
        }

    private:
        const std::string& m_sText;
        const CIPmxCaller* m_pcCaller;
    };

    // The pieces between ";" (empty ones dropped), each lower-cased. Split by hand: this runs
    // on every write, and a general tokenizer looks every character up in its separator lists.
    std::string token;
    for (std::string::size_type begin = 0; begin < command.size();) {
        std::string::size_type end = command.find(';', begin);
        if (end == std::string::npos) {
            end = command.size();
        }
        if (end == begin) {
            ++begin;
            continue;
        }
        token.assign(command, begin, end - begin);
        begin = end + 1;
        for (char& c : token) {
            if (c >= 'A' && c <= 'Z') { // ASCII only, whatever locale the application set
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (!token.empty() && token[0] == ':') {
            token.erase(0, 1);
        }
        s_cLogger.info("LbPmxVisa::CPmxSession::write") << "Writing to Session " << this << " with command " << token;
        switch (CPmxScpiCommandParser::getInstance().parse(token)) {
        case CPmxScpiCommandParser::COMMAND_SYSTEM_ERROR_QUERY: {
            class CErrorQueueCommand : public CSessionCommand {
            public:
                void execute(CPmxSession& session) override
                {
                    session.dropReply();
                    session.changeState(CIPmxSessionState::errorQueueToNoData());
                }
            };
            // Stateless commands live on the stack: a static one, built at its first use, would be
            // destroyed at process exit before the passport's detach, under calls still running.
            CErrorQueueCommand command;
            execute(command);
            break;
        }
        case CPmxScpiCommandParser::COMMAND_OPERATION_CONDITION_QUERY: {
            class COperationStatusCommand : public CSessionCommand {
            public:
                void execute(CPmxSession& session) override
                {
                    session.dropReply();
                    session.changeState(CIPmxSessionState::opStatusToNoData());
                }
            };
            COperationStatusCommand command;
            execute(command);
            break;
        }
        case CPmxScpiCommandParser::COMMAND_FORMAT_ASCII:
            m_nDataFormat = 0;
            break;
        case CPmxScpiCommandParser::COMMAND_FORMAT_REAL32:
            m_nDataFormat = 1;
            break;
        default: {
            CWriteCommand writeCommand(token, caller);
            execute(writeCommand);
            break;
        }
        }
    }
}

void CPmxSession::read(CPmxDataBuffer& buffer, const CIPmxCaller* caller)
{
    class CReadCommand : public CSessionCommand {
    public:
        CReadCommand(CPmxDataBuffer& buffer, const CIPmxCaller* caller) : m_rBuffer(buffer), m_pcCaller(caller) { }

        void execute(CPmxSession& session) override
        {
            CCallerScope scope(session, m_pcCaller);
            s_cLogger.debug("LbPmxVisa::CPmxSession::read::CReadCommand::execute")
                << "Executing GetData(...) method for fetching Pmx-Data for session " << &session;
            CPmxDataBuffer::CSpill& reply = session.m_cReply;
            m_rBuffer.setSpill(&reply);
            if (session.m_bReplyHeld) {
                // The reply kept by an earlier read comes first; the state machine has moved on
                // past it already and stays as it is.
                CPmxDataBuffer::CSpill held;
                std::swap(held, reply);
                session.m_bReplyHeld = false;
                m_rBuffer.write(held);
            } else {
                reply.clear();
                try {
                    m_rBuffer.apply(*session.getState());
                } catch (const CIPmxSessionState::CPmxNoDataAvailableException&) {
                    reply.clear(); // the wait has settled the state: a result announced since stays
                    throw;
                } catch (const CPmxAbandonedException&) {
                    reply.clear();
                    throw;
                } catch (...) {
                    reply.clear();
                    session.changeState(CIPmxSessionState::noData());
                    throw;
                }
                session.changeState(CIPmxSessionState::noData());
            }
            if (reply.isActive()) {
                session.m_bReplyHeld = true;
                throw CPmxDataBuffer::CPmxDataBufferOverFlowException();
            }
        }

    private:
        CPmxDataBuffer& m_rBuffer;
        const CIPmxCaller* m_pcCaller;
    };

    s_cLogger.info("LbPmxVisa::CPmxSession::read") << "Reading from session " << this;
    CReadCommand command(buffer, caller);
    execute(command);
}

void CPmxSession::readSTB(std::uint16_t* status)
{
    s_cLogger.info("LbPmxVisa::CPmxSession::readSTB") << "Reading status byte register " << this;
    if (status == nullptr) {
        throw std::invalid_argument("NULL pointer status");
    }
    std::uint8_t flags = 0;
    if (!m_cErrorQueue.isEmpty()) {
        flags |= STB_ERROR_QUEUE;
    }
    // A kept reply is an answer waiting to be read as much as a pending result is.
    if (getState() == CIPmxSessionState::dataAvailable() || m_bReplyHeld) {
        flags |= STB_MESSAGE_AVAILABLE;
    }
    std::int32_t trigger = 0;
    getParent()->callChecked(&CIPmxCommands::getTriggerState, *this, &trigger);
    if (trigger == PMX_TRIGGER_WAITING || trigger == PMX_TRIGGER_MEASURING) {
        flags |= STB_OPERATION;
    }
    *status = flags;
}

void CPmxSession::clear()
{
    class CClearCommand : public CSessionCommand {
    public:
        void execute(CPmxSession& session) override
        {
            s_cLogger.info("LbPmxVisa::CPmxSession::clear::CClearCommand::execute") << "Clearing session " << &session;
            session.getParent()->callChecked(&CIPmxCommands::clearDevice, session);
            // The device has discarded its results: nothing is pending any more, so the status
            // byte and the next read agree (a read waits as on a fresh session). A remembered
            // result turns into DataAvailable first, hence up to two steps.
            session.dropReply();
            for (int step = 0; step < 2 && session.getState() != CIPmxSessionState::noData(); ++step) {
                session.changeState(CIPmxSessionState::noData());
            }
        }
    };
    CClearCommand command; // on the stack, as the query commands of write
    execute(command);
}

} // namespace LbPmxVisa
