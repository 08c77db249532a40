// The I/O turn of one sensor: one operation (or one raw-socket query, write and read) at a time,
// the marks of the links that await an answer, and the count of releases that a link refused by
// another link's VISA lock waits for.
//
// The sharing rule: a link with a living mark (it sent a query or started a measurement and has
// not read the answer) keeps the sensor: no other link gets the turn until the mark is cleared
// or lapses, while the owner's own operations (the read of its answer) go ahead. Waiters are
// otherwise served in arrival order: the turn is handed to the first waiter that may take it
// (never merely offered, so a newcomer cannot take it in between), and a newcomer waits behind
// any waiter that may take it. Each waiter sleeps on a condition variable of its own: giving the
// turn back wakes only the waiter it was handed to, so a busy sensor's queries cost one wake-up
// each however many links wait (links of other sensors are never woken at all). Every wait asks
// `gone` at least every GONE_CHECK_MS and ends when it answers true.
#ifndef LBPMX_LAN_TURNQUEUE_H
#define LBPMX_LAN_TURNQUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

namespace LbPmxLan {

typedef std::chrono::steady_clock Clock;

// How often a wait on a client's behalf checks that the client is still there.
constexpr unsigned long GONE_CHECK_MS = 250;

class CTurnQueue {
public:
    typedef std::function<bool()> FGone;

    // Waits until the turn is free, no owner but `owner` has a living mark and no earlier waiter
    // may take it, and takes it. False when `deadline` passed with the turn still not to be had,
    // or when `gone` answered true. A mark lapses by time alone: waiters see it when it does.
    bool take(const void* owner, Clock::time_point deadline, const FGone& gone);
    // Gives the turn back (counted as a release).
    void give();
    // Marks `owner` as awaiting an answer until `until`, or (clear) removes its mark, which
    // counts as a release. While other links wait, a living mark renewed ends no later than it
    // did: a client that keeps querying without reading holds the others up no longer than its
    // first mark lasts.
    void mark(const void* owner, Clock::time_point until);
    void clearMark(const void* owner);
    // A VISA lock was released or a link closed.
    void release();
    // The releases so far; waitRelease waits until there were more than `seen` (false when
    // `deadline` passed first or `gone` answered true).
    std::uint64_t releases();
    bool waitRelease(std::uint64_t seen, Clock::time_point deadline, const FGone& gone);
    // Waiters queued for the turn now (for tests).
    std::size_t waiting();

private:
    // Shared with the thread that wakes it, which notifies after letting go of m_cMutex (so
    // that the woken waiter does not at once block on the mutex) while the waiter may be gone.
    struct CWaiter {
        const void* m_pOwner;
        bool m_bGranted = false; // the turn was handed to it; guarded by m_cMutex
        std::condition_variable m_cWake;
    };
    typedef std::shared_ptr<CWaiter> PWaiter;
    // With m_cMutex held:
    bool marked(const void* owner, Clock::time_point now) const; // another owner's mark lives
    // When the turn is free, hands it to the first waiter that may take it and returns that
    // waiter for the caller to notify once it let go of m_cMutex; null when there is none.
    PWaiter grantNext();
    // Counts a release and wakes waitRelease's waiters; returns grantNext() for the caller to wake.
    PWaiter counted();
    // The end of the earliest living mark, or `later` when none ends before it.
    Clock::time_point nextLapse(Clock::time_point now, Clock::time_point later) const;
    // Notifies `next`, if any; after letting go of m_cMutex.
    static void wake(const PWaiter& next);
    // Waits on `cv` until `ready`, `until` or the next check for a gone client; true when
    // `gone` should be asked now (`checked` is when it was asked last).
    bool sleep(std::unique_lock<std::mutex>& guard, std::condition_variable& cv, const std::function<bool()>& ready,
               Clock::time_point until, Clock::time_point& checked);

    std::mutex m_cMutex;
    bool m_bBusy = false;
    std::map<const void*, Clock::time_point> m_mapMarks; // owner -> end of its mark
    std::uint64_t m_nReleases = 0;
    std::condition_variable m_cReleased; // waitRelease's waiters (links refused by a VISA lock)
    std::list<PWaiter> m_lstWaiters;     // take's waiters, oldest first
};

} // namespace LbPmxLan

#endif
