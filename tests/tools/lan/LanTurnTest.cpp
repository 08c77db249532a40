// The turn of one sensor (CTurnQueue) without VISA: arrival order, marks and their owners, clients
// that leave while they wait, lock releases, and many links taking turns at once.
#include <gtest/gtest.h>

#include <algorithm>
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
    CTaker(CTurnQueue& turn, const void* owner, CTurnQueue::FGone gone = never)
        : m_cThread([this, &turn, owner, gone] { m_cTaken.set_value(turn.take(owner, far(), gone)); })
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
    ASSERT_TRUE(turn.take(A, far(), never));
    CTaker first(turn, B);
    ASSERT_TRUE(queued(turn, 1));
    CTaker second(turn, C);
    ASSERT_TRUE(queued(turn, 2));
    turn.give();
    EXPECT_TRUE(first.result());
    EXPECT_FALSE(second.done()); // the turn is the first waiter's until it gives it back
    turn.give();
    EXPECT_TRUE(second.result());
    turn.give();
    EXPECT_EQ(0u, turn.waiting());
}

TEST(LanTurn, ATurnGivenBackIsHandedToTheWaiterNotToANewcomer)
{
    CTurnQueue turn;
    ASSERT_TRUE(turn.take(A, far(), never));
    CTaker waiter(turn, B);
    ASSERT_TRUE(queued(turn, 1));
    turn.give();
    // However soon after the give A comes back, the turn is B's already.
    EXPECT_FALSE(turn.take(A, Clock::now(), never));
    EXPECT_TRUE(waiter.result());
    turn.give();
    EXPECT_TRUE(turn.take(A, Clock::now(), never));
    turn.give();
}

TEST(LanTurn, AMarkKeepsOtherLinksOutWhileItsOwnerGoesAhead)
{
    CTurnQueue turn;
    turn.mark(A, far());
    ASSERT_TRUE(turn.take(A, far(), never)); // its own mark does not hold it back
    turn.give();
    EXPECT_FALSE(turn.take(B, Clock::now() + std::chrono::milliseconds(20), never));

    CTaker waiting(turn, B);
    ASSERT_TRUE(queued(turn, 1));
    // The owner reading its answer passes the waiter its mark holds up.
    ASSERT_TRUE(turn.take(A, far(), never));
    turn.give();
    EXPECT_FALSE(waiting.done());
    turn.clearMark(A); // A read its answer
    EXPECT_TRUE(waiting.result());
    turn.give();
}

TEST(LanTurn, AClearedMarkHandsTheTurnToTheFirstWaiterAndTheOwnerQueuesBehindIt)
{
    CTurnQueue turn;
    ASSERT_TRUE(turn.take(A, far(), never));
    turn.mark(A, far()); // A's query is in flight
    turn.give();
    CTaker first(turn, B);
    ASSERT_TRUE(queued(turn, 1));
    CTaker second(turn, C);
    ASSERT_TRUE(queued(turn, 2));
    ASSERT_TRUE(turn.take(A, far(), never)); // A's read
    turn.clearMark(A);                       // while A still holds the turn: nobody may take it yet
    EXPECT_FALSE(first.done());
    turn.give();
    EXPECT_TRUE(first.result());
    turn.mark(B, far()); // B queries in its turn; its read comes before C, and before A's next query
    turn.give();
    EXPECT_FALSE(turn.take(A, Clock::now() + std::chrono::milliseconds(20), never));
    ASSERT_TRUE(turn.take(B, far(), never));
    turn.clearMark(B);
    turn.give();
    EXPECT_TRUE(second.result());
    turn.give();
}

TEST(LanTurn, AMarkLapsesAtItsEndNotBeforeAndTheWaiterNoticesOnItsOwn)
{
    CTurnQueue turn;
    turn.mark(A, Clock::now() - std::chrono::milliseconds(1));
    EXPECT_TRUE(turn.take(B, far(), never));
    turn.give();
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(GONE_CHECK_MS / 5);
    turn.mark(A, end);
    CTaker waiting(turn, B); // nobody wakes it: it sees the lapse on its own
    EXPECT_TRUE(waiting.result());
    EXPECT_GE(Clock::now(), end);
    turn.give();
}

TEST(LanTurn, ALivingMarkRenewedWhileOthersWaitEndsNoLater)
{
    CTurnQueue turn;
    Clock::time_point first = Clock::now() + std::chrono::milliseconds(300);
    turn.mark(A, first);
    CTaker waiting(turn, B);
    ASSERT_TRUE(queued(turn, 1));
    turn.mark(A, far()); // A queries again without reading: B still gets its turn at the first end
    EXPECT_TRUE(waiting.result());
    EXPECT_GE(Clock::now(), first);
    turn.give();
    // Nobody waits: a renewal counts in full, and after a lapse a new mark starts afresh.
    turn.mark(A, Clock::now() + std::chrono::milliseconds(1));
    turn.mark(A, far());
    EXPECT_FALSE(turn.take(B, Clock::now() + std::chrono::milliseconds(20), never));
    turn.clearMark(A);
}

TEST(LanTurn, AWaiterWhoseClientLeftStopsWaitingAndTheNextOneStillGetsTheTurn)
{
    CTurnQueue turn;
    ASSERT_TRUE(turn.take(A, far(), never));
    std::atomic<int> asked{0};
    CTaker leaving(turn, B, [&asked] { return ++asked > 0; });
    ASSERT_TRUE(queued(turn, 1));
    CTaker staying(turn, C);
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
    ASSERT_TRUE(turn.take(A, far(), never));
    EXPECT_FALSE(turn.take(B, Clock::now() + std::chrono::milliseconds(20), never));
    EXPECT_FALSE(turn.take(B, Clock::now() - std::chrono::milliseconds(1), never));
    EXPECT_EQ(0u, turn.waiting());
    turn.give();
    EXPECT_TRUE(turn.take(B, Clock::now() - std::chrono::milliseconds(1), never));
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
    ASSERT_TRUE(turn.take(A, far(), never));
    turn.give(); // a turn given back counts, as does a cleared mark
    EXPECT_TRUE(released.get_future().get());
    waiter.join();
    turn.mark(A, far());
    seen = turn.releases();
    turn.clearMark(A);
    turn.clearMark(A); // no mark left: nothing released
    EXPECT_EQ(seen + 1, turn.releases());
}

TEST(LanTurn, ManyLinksTakeTurnsOneAtATimeAndNoAnswerIsTakenByAnother)
{
    CTurnQueue turn;
    const int links = 8, rounds = 300;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> intrusions{0};
    std::atomic<int> failures{0};
    std::atomic<const void*> awaiting{nullptr}; // the link whose answer is in flight
    std::vector<int> owners(links);
    std::vector<std::thread> threads;
    // Even links query as VXI-11 does (a write marks, the read in a later turn clears), odd ones
    // as the raw socket does (one turn holding the write and the read).
    for (int i = 0; i < links; ++i) {
        threads.emplace_back([&, i] {
            const void* self = &owners[i];
            bool socket = i % 2 != 0;
            for (int round = 0; round < rounds; ++round) {
                if (!turn.take(self, far(), never)) {
                    ++failures;
                    continue;
                }
                if (++inside != 1)
                    ++overlaps;
                const void* pending = awaiting.load();
                if (pending != nullptr && pending != self)
                    ++intrusions;
                bool writes = socket || round % 2 == 0;
                bool reads = socket || round % 2 != 0;
                if (writes) {
                    awaiting = self;
                    turn.mark(self, far());
                }
                if (reads) {
                    awaiting = nullptr;
                    turn.clearMark(self);
                }
                --inside;
                turn.give();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(0, intrusions.load());
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, turn.waiting());
}

TEST(LanTurn, ALinkThatKeepsQueryingLetsAnotherInWithinTwoOfItsOperations)
{
    CTurnQueue turn;
    std::atomic<bool> done{false};
    std::atomic<int> passed{0}; // A's turns taken while B was queued
    std::thread busy([&] {
        // A queries as VXI-11 does, as fast as it can: a write that marks, then the read.
        for (int round = 0; !done; ++round) {
            if (!turn.take(A, far(), never))
                break;
            if (turn.waiting() > 0) // B, the only other link, is queued
                ++passed;
            if (round % 2 == 0)
                turn.mark(A, far());
            else
                turn.clearMark(A);
            turn.give();
        }
        turn.clearMark(A);
    });
    int worst = 0;
    for (int query = 0; query < 200; ++query) {
        for (int step = 0; step < 2; ++step) { // B's write and read
            ASSERT_TRUE(turn.take(B, far(), never));
            worst = std::max(worst, passed.exchange(0));
            if (step == 0)
                turn.mark(B, far());
            else
                turn.clearMark(B);
            turn.give();
        }
    }
    done = true;
    busy.join();
    // The operation A had in progress when B came, and the read of the answer A awaited.
    EXPECT_LE(worst, 2);
}

} // namespace
