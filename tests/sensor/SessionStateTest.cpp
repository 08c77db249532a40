#include "sensor/PmxSessionState.h"
#include "tests/sensor/SimSessionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using LbPmxVisa::CIPmxSessionState;
using LbPmxVisa::CPmxSessionDispatcher;

namespace {

typedef const CIPmxSessionState* (*CAccessor)();
const CAccessor STATES[] = {
    &CIPmxSessionState::noData,
    &CIPmxSessionState::waitingForData,
    &CIPmxSessionState::dataAvailable,
    &CIPmxSessionState::errorQueueToNoData,
    &CIPmxSessionState::errorQueueToPmxDataAvailable,
    &CIPmxSessionState::opStatusToNoData,
    &CIPmxSessionState::opStatusToPmxDataAvailable,
};
const char* const STATE_NAMES[] = {
    "NoData",
    "WaitingForData",
    "DataAvailable",
    "ErrorQueueDataAvailable_ToNoData",
    "ErrorQueueDataAvailable_ToPmxDataAvailable",
    "PmxOpStatusRegDataAvailable_ToNoData",
    "PmxOpStatusRegDataAvailable_ToPmxDataAvailable",
};
const int R = -1; // refused
// Successor by current state (rows) and requested target (columns), in the order above.
const int TRANSITION_TABLE[7][7] = {
    {0, 1, 2, 3, R, 5, R}, {0, R, 2, R, R, R, R}, {0, R, 2, 4, R, 6, R}, {0, R, 4, 3, R, R, R},
    {2, R, R, 4, 4, R, R}, {0, R, 6, R, R, 5, R}, {2, R, R, R, R, 6, R},
};

// Holds the thread that logs a line with `piece` until released, at INFO level (so that nothing
// else logged meanwhile waits for the held line); restores the threshold it found.
class CHoldingAppender : public LbCore::CILogAppender {
public:
    explicit CHoldingAppender(std::string piece)
        : m_sPiece(std::move(piece)), m_nSavedLevel(LbCore::CLogManager::getLevel())
    {
        LbCore::CLogManager::setLevel(LbCore::LEVEL_INFO);
        LbCore::CLogManager::attach(*this);
    }
    ~CHoldingAppender() override
    {
        m_cRelease.open();
        LbCore::CLogManager::detach(*this);
        LbCore::CLogManager::setLevel(m_nSavedLevel);
    }
    bool append(const LbCore::CLogMessage& message) override
    {
        if (message.getText().find(m_sPiece) != std::string::npos) {
            m_cReached.open();
            m_cRelease.waitOpen();
        }
        return true;
    }
    LbTests::CLatch m_cReached;
    LbTests::CLatch m_cRelease;

private:
    std::string m_sPiece;
    int m_nSavedLevel;
};

class SessionState : public LbTests::CSimSession {
protected:
    const CIPmxSessionState* state() { return session().getState(); }
    void reportError(std::int32_t code)
    {
        ASSERT_EQ(0, PmxSimReportError(LbTests::SENSOR_SERIAL, code));
        ASSERT_TRUE(m_cListener.waitErrors(++m_nErrors));
    }
    // Reads on a thread of its own; a read that times out sets `timedOut`.
    std::thread readOnThread(std::string& reply, bool& timedOut)
    {
        return std::thread([this, &reply, &timedOut] {
            try {
                reply = read();
            } catch (const CIPmxSessionState::CPmxNoDataAvailableException&) {
                timedOut = true;
            }
        });
    }
    // The simulated sensor holds one result, and the session has announced it.
    void announceResult(float value)
    {
        EXPECT_EQ(0, PmxSimQueueResult(LbTests::SENSOR_SERIAL, 6, &value, 1));
        EXPECT_TRUE(m_cListener.waitData(1));
    }
    int m_nErrors = 0;
};

} // namespace

TEST_F(SessionState, EveryTransitionOfTheTable)
{
    for (int current = 0; current < 7; ++current) {
        EXPECT_EQ(STATE_NAMES[current], STATES[current]()->getName());
        for (int target = 0; target < 7; ++target) {
            const CIPmxSessionState* from = STATES[current]();
            const CIPmxSessionState* to = STATES[target]();
            SCOPED_TRACE(std::string(STATE_NAMES[current]) + " -> " + STATE_NAMES[target]);
            if (TRANSITION_TABLE[current][target] == R) {
                try {
                    from->nextState(session(), to);
                    ADD_FAILURE() << "accepted";
                } catch (const CIPmxSessionState::CPmxInvalidStateException& e) {
                    EXPECT_EQ(std::string("Can't change state from ") + STATE_NAMES[current] + " into state " +
                                  STATE_NAMES[target],
                              e.what());
                }
            } else {
                EXPECT_EQ(STATES[TRANSITION_TABLE[current][target]](), from->nextState(session(), to));
            }
            // Only WaitingForData -> DataAvailable hands a count to a waiting reader, once.
            EXPECT_EQ(current == 1 && target == 2, session().getDataSemaphore().wait(0));
            EXPECT_FALSE(session().getDataSemaphore().wait(0));
        }
    }
}

TEST_F(SessionState, ReadWithoutDataFailsAfterTheTimeoutAndEndsInNoData)
{
    session().setTimeout(50);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(read(), CIPmxSessionState::CPmxNoDataAvailableException);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(CIPmxSessionState::noData(), state());
    EXPECT_STREQ("no data available", CIPmxSessionState::CPmxNoDataAvailableException().what());
}

TEST_F(SessionState, AReadThatWaitsIsWokenByTheResult)
{
    session().setTimeout(20000);
    std::string reply;
    std::thread reader([&] { reply = read(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state() != CIPmxSessionState::waitingForData() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(CIPmxSessionState::waitingForData(), state());
    queueFloats(6, {2.0f});
    reader.join();
    EXPECT_EQ("2.000000e+000", reply);
    EXPECT_EQ(CIPmxSessionState::noData(), state());
    EXPECT_FALSE(session().getDataSemaphore().wait(0));
}

TEST_F(SessionState, ResultFirstThenRead)
{
    queueFloats(6, {1.0f});
    EXPECT_EQ(CIPmxSessionState::dataAvailable(), state());
    EXPECT_FALSE(session().getDataSemaphore().wait(0)); // idle: the semaphore stays untouched
    session().write("FETCh?");
    EXPECT_EQ(CIPmxSessionState::dataAvailable(), state());
    EXPECT_EQ("1.000000e+000", read());
    EXPECT_EQ(CIPmxSessionState::noData(), state());
}

TEST_F(SessionState, AResultAnnouncedAsTheWaitTimesOutIsReadNotLost)
{
    // The reader's wait has timed out, and the result is announced before the reader has gone
    // back to NoData: the announcement must not be overwritten (which would leave the result
    // unannounced in the library, so that every later read waited in vain).
    std::string reply = "none";
    bool timedOut = false;
    std::thread reader;
    {
        CHoldingAppender holding("No data arrived within 1 ms");
        session().setTimeout(1);
        reader = readOnThread(reply, timedOut);
        EXPECT_TRUE(holding.m_cReached.waitOpen());
        announceResult(3.0f);
        EXPECT_EQ(CIPmxSessionState::dataAvailable(), state());
    } // releases the reader
    reader.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ("3.000000e+000", reply);
    EXPECT_EQ(CIPmxSessionState::noData(), state());
    EXPECT_FALSE(session().getDataSemaphore().wait(0)); // the announcement's count went with it
}

TEST_F(SessionState, AResultAnnouncedWhileAStaleAnnouncementIsDroppedIsRead)
{
    // The read finds no result behind the announcement it saw, and the next result is announced
    // before the read has gone back to NoData: that announcement must not be overwritten either.
    session().setTimeout(1000);
    session().changeState(CIPmxSessionState::dataAvailable()); // an announcement whose result is gone
    std::string reply = "none";
    bool timedOut = false;
    std::thread reader;
    {
        CHoldingAppender holding("The announced result is gone");
        reader = readOnThread(reply, timedOut);
        EXPECT_TRUE(holding.m_cReached.waitOpen());
        announceResult(4.0f);
    } // releases the reader
    reader.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ("4.000000e+000", reply);
    EXPECT_EQ(CIPmxSessionState::noData(), state());
}

TEST_F(SessionState, DataAvailableWithoutAResultWaitsForTheNextOne)
{
    // An announcement whose result is gone: the read waits as in NoData.
    session().setTimeout(50);
    session().changeState(CIPmxSessionState::dataAvailable());
    EXPECT_THROW(read(), CIPmxSessionState::CPmxNoDataAvailableException);
    EXPECT_EQ(CIPmxSessionState::noData(), state());
}

TEST_F(SessionState, AFailedFetchFailsTheReadWithItsCode)
{
    queueFloats(6, {1.0f});
    ASSERT_EQ(0, PmxSimFailNext("PmxGetData", PMXSIM_E_SENSOR_DETACHED));
    try {
        read();
        ADD_FAILURE() << "read succeeded";
    } catch (const CPmxSessionDispatcher::CPmxCommandException& e) {
        EXPECT_EQ(PMXSIM_E_SENSOR_DETACHED, e.getErrorCode());
    }
    EXPECT_EQ(CIPmxSessionState::noData(), state());
}

TEST_F(SessionState, StatusQueryWhileAResultIsPendingIsAnsweredFirst)
{
    queueFloats(6, {1.0f});
    ASSERT_EQ(0, PmxSimSetTriggerState(LbTests::SENSOR_SERIAL, 3));
    session().write("STATus:OPERation:CONDition?");
    EXPECT_EQ(CIPmxSessionState::opStatusToPmxDataAvailable(), state());
    EXPECT_EQ("16", read());
    EXPECT_EQ(CIPmxSessionState::dataAvailable(), state());
    EXPECT_EQ("1.000000e+000", read());
    ASSERT_EQ(0, PmxSimSetTriggerState(LbTests::SENSOR_SERIAL, 2));
    session().write("stat:oper:cond?");
    EXPECT_EQ("32", read());
    ASSERT_EQ(0, PmxSimSetTriggerState(LbTests::SENSOR_SERIAL, 1));
    session().write("stat:oper:cond?");
    EXPECT_EQ("0", read());
}

TEST_F(SessionState, ErrorQueryBlocksTheStatusQueryWhileAResultIsPending)
{
    reportError(LbPmxVisa::PMX_UNKNOWN_COMMAND);
    queueFloats(6, {1.0f});
    session().write("syst:err?");
    session().write("stat:oper:cond?");
    EXPECT_EQ(CIPmxSessionState::errorQueueToPmxDataAvailable(), state());
    EXPECT_EQ("-805306231, \"", read().substr(0, 13));
    EXPECT_EQ(CIPmxSessionState::dataAvailable(), state());
    EXPECT_EQ("1.000000e+000", read());
}

TEST_F(SessionState, AResultDuringAnErrorOrStatusQueryIsRemembered)
{
    session().write("stat:oper:cond?");
    queueFloats(6, {1.0f});
    EXPECT_EQ(CIPmxSessionState::opStatusToPmxDataAvailable(), state());
    EXPECT_EQ("0", read());
    EXPECT_EQ(CIPmxSessionState::dataAvailable(), state());
    EXPECT_EQ("1.000000e+000", read());

    session().write("syst:err?");
    queueFloats(6, {2.0f});
    EXPECT_EQ(CIPmxSessionState::errorQueueToPmxDataAvailable(), state());
    EXPECT_EQ("0, \"No Error\"", read());
    EXPECT_EQ(CIPmxSessionState::dataAvailable(), state());
    EXPECT_EQ("2.000000e+000", read());
}

TEST_F(SessionState, ACommandForTheSensorGivesUpAPendingResultButNotAQueriedOne)
{
    queueFloats(6, {1.0f});
    session().write("*cls");
    EXPECT_EQ(CIPmxSessionState::noData(), state());

    queueFloats(6, {2.0f});
    session().write("syst:err?");
    session().write("*cls");
    EXPECT_EQ(CIPmxSessionState::dataAvailable(), state());
    // The library's buffers were emptied for the command, so nothing is left to fetch.
    session().setTimeout(50);
    EXPECT_THROW(read(), CIPmxSessionState::CPmxNoDataAvailableException);
}
