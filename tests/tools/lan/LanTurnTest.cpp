// The turn of one sensor (CTurnQueue) without VISA: order, quiet turns and marks, clients that
// leave while they wait, lock releases, and many links taking turns at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "tools/lan/core/TurnQueue.h"

using namespace LbPmxLan;

namespace {

const std::chrono::seconds GENEROUS(10);
char s_aOwners[3]; // links: only their addresses matter
const void* const A = &s_aOwners[0];
const void* const B = &s_aOwners[1];
const void* const C = &s_aOwners[2];

Clock::time_point far()
{
    return Clock::now() + GENEROUS;
}

bool never()
{
    return false;
}

// Until `count` waiters queue for the turn (a bounded poll of the queue's own count).
bool queued(CTurnQueue& turn, std::size_t count)
{
    Clock::time_point deadline = far();
    while (turn.waiting() != count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A thread that takes the turn and reports the result; the turn is kept until `give` is called.
struct CTaker {
    CTaker(CTurnQueue& turn, const void* owner, bool quiet, CTurnQueue::FGone gone = never)
        : m_cThread([this, &turn, owner, quiet, gone] { m_cTaken.set_value(turn.take(owner, quiet, far(), gone)); })
    {
        m_fTaken = m_cTaken.get_future();
    }
    ~CTaker() { m_cThread.join(); }
    bool done() { return m_fTaken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    bool result() { return m_fTaken.wait_for(GENEROUS) == std::future_status::ready && m_fTaken.get(); }

    std::promise<bool> m_cTaken;
    std::future<bool> m_fTaken;
    std::thread m_cThread;
};

TEST(LanTurn, WaitersTakeTheTurnInTheOrderTheyCame)
{
    CTurnQueue turn;
    ASSERT_TRUE(turn.take(A, false, far(), never));
    CTaker first(turn, B, false);
    ASSERT_TRUE(queued(turn, 1));
    CTaker second(turn, C, false);
    ASSERT_TRUE(queued(turn, 2));
    turn.give();
    EXPECT_TRUE(first.result());
    EXPECT_FALSE(second.done()); // the turn is the first waiter's until it gives it back
    turn.give();
    EXPECT_TRUE(second.result());
    turn.give();
    EXPECT_EQ(0u, turn.waiting());
}

TEST(LanTurn, QuietTurnWaitsForOtherLinksAnswersButNotForItsOwn)
{
    CTurnQueue turn;
    turn.mark(A, far());
    ASSERT_TRUE(turn.take(A, true, far(), never)); // its own mark does not hold it back
    turn.give();
    ASSERT_TRUE(turn.take(B, false, far(), never)); // nor does a mark hold back a plain turn
    turn.give();

    CTaker quiet(turn, B, true);
    ASSERT_TRUE(queued(turn, 1));
    ASSERT_TRUE(turn.take(C, false, far(), never)); // a free turn skips the quiet waiter
    turn.give();
    EXPECT_FALSE(quiet.done());
    turn.clearMark(A);
    EXPECT_TRUE(quiet.result());
    turn.give();
}

TEST(LanTurn, QuietWaiterFirstInLineDoesNotHoldUpAPlainOne)
{
    CTurnQueue turn;
    ASSERT_TRUE(turn.take(A, false, far(), never));
    turn.mark(A, far()); // a query of A's is in flight
    CTaker quiet(turn, B, true);
    ASSERT_TRUE(queued(turn, 1));
    CTaker plain(turn, C, false);
    ASSERT_TRUE(queued(turn, 2));
    turn.give();
    EXPECT_TRUE(plain.result());
    EXPECT_FALSE(quiet.done());
    turn.give();
    turn.clearMark(A); // A read its answer
    EXPECT_TRUE(quiet.result());
    turn.give();
}

TEST(LanTurn, ALapsedMarkNoLongerHoldsUpAQuietTurn)
{
    CTurnQueue turn;
    turn.mark(A, Clock::now() - std::chrono::milliseconds(1));
    EXPECT_TRUE(turn.take(B, true, far(), never));
    turn.give();
    turn.mark(A, Clock::now() + std::chrono::milliseconds(GONE_CHECK_MS / 5));
    CTaker quiet(turn, B, true); // nobody wakes it: it sees the lapse on its own
    EXPECT_TRUE(quiet.result());
    turn.give();
}

TEST(LanTurn, AWaiterWhoseClientLeftStopsWaitingAndTheNextOneStillGetsTheTurn)
{
    CTurnQueue turn;
    ASSERT_TRUE(turn.take(A, false, far(), never));
    std::atomic<int> asked{0};
    CTaker leaving(turn, B, false, [&asked] { return ++asked > 0; });
    ASSERT_TRUE(queued(turn, 1));
    CTaker staying(turn, C, false);
    ASSERT_TRUE(queued(turn, 2));
    EXPECT_FALSE(leaving.result()); // asked within GONE_CHECK_MS while the turn stays taken
    EXPECT_EQ(1, asked.load());
    EXPECT_TRUE(queued(turn, 1));
    turn.give();
    EXPECT_TRUE(staying.result());
    turn.give();
}

TEST(LanTurn, ATakeEndsAtItsDeadlineUnlessTheTurnIsFreeByThen)
{
    CTurnQueue turn;
    ASSERT_TRUE(turn.take(A, false, far(), never));
    EXPECT_FALSE(turn.take(B, false, Clock::now() + std::chrono::milliseconds(20), never));
    EXPECT_FALSE(turn.take(B, false, Clock::now() - std::chrono::milliseconds(1), never));
    EXPECT_EQ(0u, turn.waiting());
    turn.give();
    EXPECT_TRUE(turn.take(B, false, Clock::now() - std::chrono::milliseconds(1), never));
    turn.give();
}

TEST(LanTurn, ALinkRefusedByALockWaitsForTheNextRelease)
{
    CTurnQueue turn;
    std::uint64_t seen = turn.releases();
    turn.release(); // before the wait: not missed
    EXPECT_TRUE(turn.waitRelease(seen, far(), never));
    EXPECT_FALSE(turn.waitRelease(seen + 1, Clock::now() + std::chrono::milliseconds(20), never));

    seen = turn.releases();
    std::promise<bool> released;
    std::thread waiter([&] { released.set_value(turn.waitRelease(seen, far(), never)); });
    ASSERT_TRUE(turn.take(A, false, far(), never));
    turn.give(); // a turn given back counts, as does a cleared mark
    EXPECT_TRUE(released.get_future().get());
    waiter.join();
    turn.mark(A, far());
    seen = turn.releases();
    turn.clearMark(A);
    turn.clearMark(A); // no mark left: nothing released
    EXPECT_EQ(seen + 1, turn.releases());
}

TEST(LanTurn, ManyLinksTakeTurnsOneAtATimeAndNoneIsLeftWaiting)
{
    CTurnQueue turn;
    const int links = 8, rounds = 300;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<int> owners(links);
    std::vector<std::thread> threads;
    // Even links query as VXI-11 does (a write marks, the read in a later turn clears), odd ones
    // as the raw socket does (a quiet turn holding the write and the read).
    for (int i = 0; i < links; ++i) {
        threads.emplace_back([&, i] {
            const void* self = &owners[i];
            bool socket = i % 2 != 0;
            for (int round = 0; round < rounds; ++round) {
                if (!turn.take(self, socket, far(), never)) {
                    ++failures;
                    continue;
                }
                if (++inside != 1)
                    ++overlaps;
                if (socket || round % 2 == 0)
                    turn.mark(self, far());
                --inside;
                if (socket || round % 2 != 0)
                    turn.clearMark(self);
                turn.give();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, turn.waiting());
}

} // namespace
