// The passport end to end: VISA C API -> runtime -> passport -> sensor sessions -> simulated
// sensor library, and back through callbacks and VISA events.
#include "tests/passport/PassportFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace LbPassportTest {

// Canonical name of the first simulated sensor. Simulator calls that pass the serial "100000" act
// on this same sensor.
const char* const SENSOR = "LBPMX::0x0003::100000::INSTR";

// These fixture classes are empty. They only group test names, and all setup comes from
// CPassportTest.
class Resources : public CPassportTest { };

// A find returns the total number of matches and puts the first name in the caller's buffer. The
// remaining names come from viFindNext in device order. Once both sensors are detached, the find
// fails with RSRC_NFOUND instead of succeeding with zero.
TEST_F(Resources, FindListsAttachedSensorsInDeviceOrder)
{
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN] = {0};
    ASSERT_EQ(VI_SUCCESS, viFindRsrc(m_nRm, "?*::INSTR", &list, &count, name));
    EXPECT_EQ(2u, count);
    EXPECT_STREQ("LBPMX::0x0003::100000::INSTR", name);
    ASSERT_EQ(VI_SUCCESS, viFindNext(list, name));
    EXPECT_STREQ("LBPMX::0x009a::100001::INSTR", name);
    viClose(list);

    // The ?* wildcards let this pattern match only the second sensor, whose name contains 0x009a.
    ASSERT_EQ(VI_SUCCESS, viFindRsrc(m_nRm, "LBPMX?*0x009a?*", &list, &count, name));
    EXPECT_EQ(1u, count);
    viClose(list);

    ASSERT_EQ(0, PmxSimDetach("100000"));
    ASSERT_EQ(0, PmxSimDetach("100001"));
    EXPECT_EQ(VI_ERROR_RSRC_NFOUND, viFindRsrc(m_nRm, "?*::INSTR", &list, &count, name));
}

// The parse returns the expanded name exactly as given, in lower case and without a class, rather
// than in canonical form. It overwrites the number 7 with 0, fills in INSTR as the class, and
// clears the alias.
TEST_F(Resources, ParseAnswersThePassportInterface)
{
    ViUInt16 type = 0;
    ViUInt16 number = 7;
    ViChar resourceClass[256] = {0};
    ViChar expanded[256] = {0};
    // The alias is pre-filled with "x", so an empty result proves the parse wrote it.
    ViChar alias[256] = {'x', 0};
    ASSERT_EQ(VI_SUCCESS, viParseRsrcEx(m_nRm, "lbpmx::3::100000", &type, &number, resourceClass, expanded, alias));
    EXPECT_EQ(0x8100, type);
    EXPECT_EQ(0, number);
    EXPECT_STREQ("INSTR", resourceClass);
    EXPECT_STREQ("lbpmx::3::100000", expanded);
    EXPECT_STREQ("", alias);
    // A model field of "3A" is rejected by the parse with RSRC_NFOUND.
    EXPECT_EQ(VI_ERROR_RSRC_NFOUND, viParseRsrc(m_nRm, "LBPMX::3A::1", &type, &number));
}

TEST_F(Resources, OpeningAnUnattachedSensorFailsAndLogs)
{
    ViSession session = VI_NULL;
    // An unknown serial and an unknown interface prefix both fail the same way, and both are
    // logged by viOpen.
    EXPECT_EQ(VI_ERROR_RSRC_NFOUND, viOpen(m_nRm, "LBPMX::0x0003::999999::INSTR", VI_NULL, 0, &session));
    EXPECT_EQ(VI_ERROR_RSRC_NFOUND, viOpen(m_nRm, "ABC::3::1", VI_NULL, 0, &session));
    EXPECT_TRUE(logContains("[ERROR] CLbPmxInstrSesn - LbPmxPassport::CLbPmxInstrSesn::viOpen - "));
    // The failed opens left nothing behind: the sensor still opens.
    ViSession good = open(SENSOR);
    EXPECT_EQ(VI_SUCCESS, viClose(good));
}

class Sessions : public CPassportTest { };

// The two sessions reach one sensor by a mixed-case decimal name and by the canonical name. A
// time-out set on the first is read back on the second, which shows they share one sensor session.
TEST_F(Sessions, TwoVisaSessionsShareOneSensorSession)
{
    ViSession first = open("LbPmx::3::100000");
    ViSession second = open(SENSOR);
    ASSERT_EQ(VI_SUCCESS, viSetAttribute(first, VI_ATTR_TMO_VALUE, 2000));
    ViUInt32 timeout = 0;
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(second, VI_ATTR_TMO_VALUE, &timeout));
    EXPECT_EQ(2000u, timeout);
    EXPECT_TRUE(logContains("Recycle session for LBPMX::0x0003::100000::INSTR"));

    // Closing one VISA session leaves the shared sensor session working for the other.
    EXPECT_EQ(VI_SUCCESS, viClose(first));
    ASSERT_EQ(VI_SUCCESS, write(second, "*IDN?"));
    // Only the first 29 characters are compared, so anything after the serial and its comma is
    // ignored.
    EXPECT_EQ("Marlowe&Tenby,PMX-M01,100000,", read(second).substr(0, 29));
    EXPECT_EQ(VI_SUCCESS, viClose(second));
}

TEST_F(Sessions, WriteReportsTheWholeCountEvenWithAZeroByteInside)
{
    ViSession session = open(SENSOR);
    ViUInt32 count = 0;
    // The count is 9: the whole buffer, including the zero byte and everything after it.
    ASSERT_EQ(VI_SUCCESS, write(session, std::string("*RST\0junk", 9), &count));
    EXPECT_EQ(9u, count);
    // A null count pointer is accepted. Null data buffers and a null status pointer are refused.
    EXPECT_EQ(VI_SUCCESS, write(session, "*RST", nullptr));
    EXPECT_EQ(VI_ERROR_INV_PARAMETER, viWrite(session, nullptr, 4, &count));
    EXPECT_EQ(VI_ERROR_INV_PARAMETER, viRead(session, nullptr, 4, &count));
    ViUInt16 status = 0;
    EXPECT_EQ(VI_ERROR_INV_PARAMETER, viReadSTB(session, nullptr));
    EXPECT_EQ(VI_SUCCESS, viReadSTB(session, &status));
    EXPECT_EQ(VI_ERROR_NSUP_OPER, viTerminate(session, 0, 0));
}

TEST_F(Sessions, TriggeredMeasurementInAscii)
{
    ViSession session = open(SENSOR);
    ASSERT_EQ(VI_SUCCESS, viAssertTrigger(session, VI_TRIG_PROT_DEFAULT));
    ASSERT_EQ(VI_SUCCESS, write(session, "FETCh?"));
    std::string power = read(session);
    // Only the exponent form of the answer is checked, not a value.
    EXPECT_NE(std::string::npos, power.find("e+0")) << power;
}

TEST_F(Sessions, ASecondCommandWhileOneWaitsIsRefusedAtOnce)
{
    // Both sessions share one sensor session, so the second one sees the first one's waiting
    // command.
    ViSession session = open(SENSOR);
    ViSession other = open(SENSOR);
    ASSERT_EQ(VI_SUCCESS, viSetAttribute(session, VI_ATTR_TMO_VALUE, 20000));
    // With automatic acknowledgement off, the writer's command stays waiting for its
    // acknowledgement.
    ASSERT_EQ(0, PmxSimSetAutoAck(0));
    // This baseline count lets the poll below detect this command's log line rather than an
    // earlier one. The line records the command in lower case.
    std::size_t sent = logCount("Execute PmxSendCommand(...) [init:cont off]");
    std::thread writer([&] { EXPECT_EQ(VI_ERROR_SYSTEM_ERROR, write(session, "INIT:CONT OFF")); });
    ASSERT_TRUE(eventually([&] { return logCount("Execute PmxSendCommand(...) [init:cont off]") > sent; }));
    ViStatus status = VI_SUCCESS;
    // While a command waits, a read or write on another session of the same sensor is refused at
    // once with RSRC_BUSY instead of queuing.
    read(other, 1024, &status);
    EXPECT_EQ(VI_ERROR_RSRC_BUSY, status);
    EXPECT_EQ(VI_ERROR_RSRC_BUSY, write(other, "*RST"));
    ViUInt16 stb = 0xFFFF;
    // Reading the status byte still works during the wait.
    EXPECT_EQ(VI_SUCCESS, viReadSTB(other, &stb));
    // The format commands do not need the session.
    EXPECT_EQ(VI_SUCCESS, write(other, "FORMAT ASCII"));
    // A sensor error ends the waiting write with that error, once the write has waited (here
    // briefly) for the refused command's acknowledgement, which does not come.
    ASSERT_EQ(VI_SUCCESS, viSetAttribute(other, VI_ATTR_TMO_VALUE, 100));
    // The 100 ms set on the other session also shortens the writer's wait, because the two share
    // the sensor session's time-out.
    ASSERT_EQ(0, PmxSimReportError("100000", 0x12345));
    writer.join();
    // Acknowledgement is restored before the next command, so that command can complete.
    ASSERT_EQ(0, PmxSimSetAutoAck(1));
    std::size_t purged = logCount("Asynchronous Message detected! Will be deleted to ensure stable further working!");
    std::size_t missed = logCount("No message arrived for session");
    EXPECT_EQ(VI_SUCCESS, write(other, "*RST"));
    // The next write purges exactly one stale message, which is the failed command's answer.
    EXPECT_EQ(purged + 1, logCount("Asynchronous Message detected! Will be deleted to ensure stable further working!"));
    // The purge of the failed command's answer does not swallow this command's acknowledgement.
    EXPECT_EQ(missed, logCount("No message arrived for session"));
}

// A refusal the sensor never acknowledges: even without a time-out the write ends with the
// error within the short grace for that acknowledgement (about a second), not when it comes.
TEST_F(Sessions, ARefusedWriteEndsWithItsErrorWithoutAnAcknowledgementAndWithoutATimeout)
{
    const auto watchdog = std::chrono::seconds(15); // the grace and a generous margin
    ViSession session = open(SENSOR);
    // An infinite time-out means only the acknowledgement grace can end the write.
    ASSERT_EQ(VI_SUCCESS, viSetAttribute(session, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE));
    ASSERT_EQ(0, PmxSimSetAutoAck(0));
    std::size_t sent = logCount("Execute PmxSendCommand(...) [*rst]");
    // A promise lets the main thread wait for a bounded time instead of joining a thread that
    // might never finish.
    std::promise<ViStatus> status;
    std::thread writer([&] { status.set_value(write(session, "*RST")); });
    ASSERT_TRUE(eventually([&] { return logCount("Execute PmxSendCommand(...) [*rst]") > sent; }));
    ASSERT_EQ(0, PmxSimReportError("100000", 0x1234));
    std::future<ViStatus> result = status.get_future();
    if (result.wait_for(watchdog) == std::future_status::ready) {
        EXPECT_EQ(VI_ERROR_SYSTEM_ERROR, result.get());
    } else {
        ADD_FAILURE() << "the refused write still waits";
        viClose(session); // ends the wait, so the thread can be joined
        writer.join();
        return;
    }
    writer.join();
    // After acknowledgement is back on, a further write succeeds, which shows the session is still
    // usable.
    ASSERT_EQ(0, PmxSimSetAutoAck(1));
    EXPECT_EQ(VI_SUCCESS, write(session, "*RST"));
    viClose(session);
}

TEST_F(Sessions, AtMost128SensorSessions)
{
    // These add serials 200000 to 200128, 129 sensors on top of the two from the fixture.
    for (int i = 0; i < 129; ++i) {
        ASSERT_EQ(0, PmxSimAttach("PMX-M01", std::to_string(200000 + i).c_str()));
    }
    std::vector<ViSession> sessions;
    for (int i = 0; i < 128; ++i) {
        // 128 sensor sessions open, one for each of serials 200000 to 200127.
        sessions.push_back(open("LBPMX::3::" + std::to_string(200000 + i)));
    }
    ViSession refused = VI_NULL;
    // The 129th sensor is refused with RSRC_NFOUND.
    EXPECT_EQ(VI_ERROR_RSRC_NFOUND, viOpen(m_nRm, "LBPMX::3::200128", VI_NULL, 0, &refused));
    EXPECT_TRUE(logContains(
        "[WARN ] CLbPmxInstrSesn - LbPmxPassport::CLbPmxInstrSesn::viOpen - There are already 127 active devices..."));
    // The limit is checked before the sensor session is looked for: with 128 open, even one
    // more VISA session on an open resource is refused.
    EXPECT_EQ(VI_ERROR_RSRC_NFOUND, viOpen(m_nRm, "LBPMX::3::200000", VI_NULL, 0, &refused));
    // Closing the session for 200127 frees one slot, so 200128 can then open.
    EXPECT_EQ(VI_SUCCESS, viClose(sessions.back()));
    ViSession now = open("LBPMX::3::200128");
    EXPECT_EQ(VI_SUCCESS, viClose(now));
}

class Attributes : public CPassportTest { };

TEST_F(Attributes, ReadableWritableAndReadOnly)
{
    // The short lower-case name with 0x3 comes back from VI_ATTR_RSRC_NAME in the canonical
    // upper-case, padded form.
    ViSession session = open("lbpmx::0x3::100000");
    ViChar text[256] = {0};
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_RSRC_NAME, text));
    EXPECT_STREQ("LBPMX::0x0003::100000::INSTR", text);
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_RSRC_CLASS, text));
    EXPECT_STREQ("INSTR", text);
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_MANF_NAME, text));
    EXPECT_STREQ("Marlowe&Tenby", text);
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_USB_SERIAL_NUM, text));
    EXPECT_STREQ("100000", text);
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_INTF_INST_NAME, text));
    EXPECT_STREQ("pmx0", text);
    ViUInt16 id = 0;
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_MANF_ID, &id));
    EXPECT_EQ(3891, id);
    ViUInt32 version = 0;
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_RSRC_SPEC_VERSION, &version));
    EXPECT_EQ(0x00400000u, version);
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_RSRC_IMPL_VERSION, &version));
    // Together with the next check, this pins the value to 0x024xxxxF and leaves bits 4 to 19
    // unchecked.
    EXPECT_EQ(0x0Fu, version & 0x0Fu);
    EXPECT_EQ(0x24u, version >> 20); // file version 2.4

    // 0x10A is read back as 0x0A, the low byte only.
    ASSERT_EQ(VI_SUCCESS, viSetAttribute(session, VI_ATTR_TERMCHAR, 0x10A));
    ViUInt8 termChar = 0;
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_TERMCHAR, &termChar));
    EXPECT_EQ(0x0A, termChar);
    // Any non-zero value is stored as 1.
    ASSERT_EQ(VI_SUCCESS, viSetAttribute(session, VI_ATTR_SEND_END_EN, 2));
    ViUInt16 flag = 0;
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(session, VI_ATTR_SEND_END_EN, &flag));
    EXPECT_EQ(1, flag);

    // Setting some attributes is refused as read-only. Setting others, like the class and
    // manufacturer id, is refused as unsupported.
    EXPECT_EQ(VI_ERROR_ATTR_READONLY, viSetAttribute(session, VI_ATTR_RSRC_NAME, 0));
    EXPECT_EQ(VI_ERROR_ATTR_READONLY, viSetAttribute(session, VI_ATTR_RSRC_IMPL_VERSION, 0));
    EXPECT_EQ(VI_ERROR_NSUP_ATTR, viSetAttribute(session, VI_ATTR_RSRC_CLASS, 0));
    EXPECT_EQ(VI_ERROR_NSUP_ATTR, viSetAttribute(session, VI_ATTR_MANF_ID, 0));
    // An attribute id the passport does not know gives NSUP_ATTR.
    EXPECT_EQ(VI_ERROR_NSUP_ATTR, viGetAttribute(session, 0x3FFF0199u, &version));
    // A null output pointer is refused before the attribute is looked up.
    EXPECT_EQ(VI_ERROR_INV_PARAMETER, viGetAttribute(session, VI_ATTR_TMO_VALUE, nullptr));
}

class Events : public CPassportTest { };

TEST_F(Events, EnableTwiceDisableTwiceAndUnknownTypes)
{
    ViSession session = open(SENSOR);
    // Enabling twice reports SUCCESS_EVENT_EN and disabling twice reports SUCCESS_EVENT_DIS.
    // Neither repeat is an error.
    EXPECT_EQ(VI_SUCCESS, viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    EXPECT_EQ(VI_SUCCESS_EVENT_EN, viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    EXPECT_EQ(VI_SUCCESS, viDisableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE));
    EXPECT_EQ(VI_SUCCESS_EVENT_DIS, viDisableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE));
    // I/O completion events are accepted too.
    EXPECT_EQ(VI_SUCCESS, viEnableEvent(session, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL));
}

TEST_F(Events, RaisedOnTheSessionsThatEnabledThemOnly)
{
    ViSession listening = open(SENSOR);
    ViSession deaf = open(SENSOR);
    // The closing session enables an event and then closes. Later deliveries must skip it.
    ViSession closing = open(SENSOR);
    ASSERT_EQ(VI_SUCCESS, viEnableEvent(listening, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    ASSERT_EQ(VI_SUCCESS, viEnableEvent(listening, VI_EVENT_EXCEPTION, VI_QUEUE, VI_NULL));
    ASSERT_EQ(VI_SUCCESS, viEnableEvent(closing, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    ASSERT_EQ(VI_SUCCESS, viClose(closing));

    // This trigger state raises a service request, which reaches only the listening session.
    ASSERT_EQ(0, PmxSimSetTriggerState("100000", 2));
    ViEventType type = 0;
    ViEvent context = VI_NULL;
    ASSERT_EQ(VI_SUCCESS, viWaitOnEvent(listening, VI_EVENT_SERVICE_REQ, 20000, &type, &context));
    EXPECT_EQ(VI_EVENT_SERVICE_REQ, type);
    viClose(context);
    ViUInt16 stb = 0;
    ASSERT_EQ(VI_SUCCESS, viReadSTB(deaf, &stb));
    // The deaf session sees the request only as 128 in its status byte.
    EXPECT_EQ(128, stb);
    // A zero time-out just polls, and it fails because the deaf session never enabled the event.
    EXPECT_NE(VI_SUCCESS, viWaitOnEvent(deaf, VI_EVENT_SERVICE_REQ, 0, &type, &context));

    ASSERT_EQ(0, PmxSimReportError("100000", static_cast<int32_t>(0xD0000089u)));
    ASSERT_EQ(VI_SUCCESS, viWaitOnEvent(listening, VI_EVENT_EXCEPTION, 20000, &type, &context));
    EXPECT_EQ(VI_EVENT_EXCEPTION, type);
    viClose(context);
    ASSERT_EQ(VI_SUCCESS, viReadSTB(deaf, &stb));
    // The reported error adds 4 to the status byte, giving 132.
    EXPECT_EQ(128 + 4, stb);
}

TEST_F(Events, SessionsCloseWhileTheirListenersAreBeingCalled)
{
    // One session keeps the sensor session alive; others enable events and close while the
    // event worker delivers to them. A listener must never be called while it is being destroyed.
    ViSession keeper = open(SENSOR);
    ASSERT_EQ(0, PmxSimSetDelays(0, 1));
    // The keeper keeps the sensor session open, so each loop round only adds and removes
    // listeners.
    ASSERT_EQ(VI_SUCCESS, write(keeper, "init:cont on"));
    for (int i = 0; i < 100; ++i) {
        ViSession session = open(SENSOR);
        ASSERT_EQ(VI_SUCCESS, viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
        ASSERT_EQ(VI_SUCCESS, viEnableEvent(session, VI_EVENT_EXCEPTION, VI_QUEUE, VI_NULL));
        // Each round queues an exception for a freshly enabled session and then closes it at once,
        // so the close races the event worker's delivery.
        ASSERT_EQ(0, PmxSimReportError("100000", 0x55));
        ASSERT_EQ(VI_SUCCESS, viClose(session));
    }
}

namespace {
// This struct is shared between the test thread and the handler thread, and the mutex guards
// called and status. The status starts as an error, so a handler that never writes it fails the
// check.
struct CClosingHandler {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    ViStatus status = VI_ERROR_SYSTEM_ERROR;
};

// The handler closes its own session from inside the callback. It records the close's result under
// the lock before notifying, and returns success whatever the close returned.
ViStatus _VI_FUNCH closeFromHandler(ViSession session, ViEventType, ViEvent, ViAddr user)
{
    CClosingHandler* handler = static_cast<CClosingHandler*>(user);
    ViStatus status = viClose(session);
    std::lock_guard<std::mutex> lock(handler->mutex);
    handler->status = status;
    handler->called = true;
    handler->done.notify_all();
    return VI_SUCCESS;
}
} // namespace

TEST_F(Events, AHandlerMayCloseTheLastSessionOfItsSensor)
{
    ViSession session = open(SENSOR);
    CClosingHandler handler;
    // The handler is installed before the event is enabled with VI_HNDLR, so the first service
    // request finds it.
    ASSERT_EQ(VI_SUCCESS, viInstallHandler(session, VI_EVENT_SERVICE_REQ, closeFromHandler, &handler));
    ASSERT_EQ(VI_SUCCESS, viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL));
    ASSERT_EQ(0, PmxSimSetTriggerState("100000", 3));
    {
        std::unique_lock<std::mutex> lock(handler.mutex);
        // The predicate covers spurious wake-ups and a notification that arrives before the wait
        // starts.
        ASSERT_TRUE(handler.done.wait_for(lock, std::chrono::seconds(30), [&] { return handler.called; }));
    }
    // Closing the session from inside its own handler succeeds.
    EXPECT_EQ(VI_SUCCESS, handler.status);
    // The sensor session went with its last VISA session; the sensor opens again.
    ViSession again = open(SENSOR);
    EXPECT_EQ(VI_SUCCESS, viClose(again));
}

#if defined(__linux__)
namespace {
// A policy of -1 means nothing was recorded yet. firstHandlersPolicy returns -2 when setup fails,
// and -1 remains when the wait times out.
struct CPolicyHandler {
    std::mutex mutex;
    std::condition_variable done;
    int policy = -1;
};

ViStatus _VI_FUNCH recordPolicy(ViSession, ViEventType, ViEvent, ViAddr user)
{
    CPolicyHandler* handler = static_cast<CPolicyHandler*>(user);
    std::lock_guard<std::mutex> lock(handler->mutex);
    // The policy of the thread that is running the handler.
    handler->policy = sched_getscheduler(0);
    handler->done.notify_all();
    return VI_SUCCESS;
}

// The scheduling policy of the handler that hears this process's first service request.
int firstHandlersPolicy(ViSession session)
{
    CPolicyHandler handler;
    // Any setup step that fails gives -2, which is distinct from every real scheduling policy.
    if (viInstallHandler(session, VI_EVENT_SERVICE_REQ, recordPolicy, &handler) != VI_SUCCESS ||
        viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL) != VI_SUCCESS ||
        PmxSimSetTriggerState("100000", 3) != 0)
        return -2;
    std::unique_lock<std::mutex> lock(handler.mutex);
    // If 30 s pass without an event, policy stays -1. That is not SCHED_OTHER, so the test fails.
    handler.done.wait_for(lock, std::chrono::seconds(30), [&] { return handler.policy != -1; });
    int policy = handler.policy;
    lock.unlock();
    // The handler is uninstalled before the CPolicyHandler on this stack frame goes out of scope,
    // because the handler holds a pointer to it.
    viUninstallHandler(session, VI_EVENT_SERVICE_REQ, recordPolicy, &handler);
    return policy;
}
} // namespace

TEST_F(Events, HandlersRunWithTheApplicationsScheduling)
{
    // The passport's event workers do not preempt the threads that wake them; the handlers of
    // the events they raise must still run as the application's threads do. A process of its
    // own: the runtime starts its handler thread once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only when the policy is SCHED_OTHER. The failure codes -1 and -2 give
    // 1. std::_Exit skips destructors and exit handlers.
    EXPECT_EXIT(std::_Exit(firstHandlersPolicy(open(SENSOR)) == SCHED_OTHER ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace LbPassportTest
