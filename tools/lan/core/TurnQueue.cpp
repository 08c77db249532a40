#include "tools/lan/core/TurnQueue.h"

#include <algorithm>

namespace LbPmxLan {

bool CTurnQueue::mayTake(const void* owner, bool quiet, Clock::time_point now) const
{
    if (m_bBusy)
        return false;
    if (quiet) {
        for (const auto& mark : m_mapMarks) {
            if (mark.first != owner && mark.second > now)
                return false;
        }
    }
    return true;
}

CTurnQueue::PWaiter CTurnQueue::chooseNext()
{
    if (m_bBusy || m_lstWaiters.empty())
        return nullptr;
    Clock::time_point now = Clock::now();
    for (const PWaiter& waiter : m_lstWaiters) {
        if (mayTake(waiter->m_pOwner, waiter->m_bQuiet, now)) {
            // One chosen waiter at a time: it takes the turn or passes the wake-up on.
            if (waiter->m_bWoken)
                return nullptr;
            waiter->m_bWoken = true;
            return waiter;
        }
    }
    return nullptr;
}

CTurnQueue::PWaiter CTurnQueue::counted()
{
    ++m_nReleases;
    m_cReleased.notify_all();
    return chooseNext();
}

void CTurnQueue::wake(const PWaiter& next)
{
    if (next)
        next->m_cWake.notify_one();
}

bool CTurnQueue::sleep(std::unique_lock<std::mutex>& guard, std::condition_variable& cv,
                       const std::function<bool()>& ready, Clock::time_point deadline, Clock::time_point& checked)
{
    Clock::time_point check = checked + std::chrono::milliseconds(GONE_CHECK_MS);
    cv.wait_until(guard, std::min(deadline, check), ready);
    return Clock::now() >= check;
}

bool CTurnQueue::take(const void* owner, bool quiet, Clock::time_point deadline, const FGone& gone)
{
    std::unique_lock<std::mutex> guard(m_cMutex);
    Clock::time_point now = Clock::now();
    if (mayTake(owner, quiet, now)) {
        m_bBusy = true;
        return true;
    }
    PWaiter me = std::make_shared<CWaiter>();
    me->m_pOwner = owner;
    me->m_bQuiet = quiet;
    auto place = m_lstWaiters.insert(m_lstWaiters.end(), me);
    CWaiter& self = *me;
    Clock::time_point checked = now;
    bool taken = false;
    for (;;) {
        bool check = sleep(
            guard, self.m_cWake, [&self] { return self.m_bWoken; }, deadline, checked);
        self.m_bWoken = false;
        now = Clock::now();
        if (mayTake(owner, quiet, now)) {
            taken = true;
            break;
        }
        if (now >= deadline)
            break;
        if (check) {
            guard.unlock(); // asking may take a system call; the turn goes on meanwhile
            bool left = gone && gone();
            guard.lock();
            checked = Clock::now();
            if (left)
                break;
        }
    }
    m_lstWaiters.erase(place);
    if (taken) {
        m_bBusy = true;
        return true;
    }
    PWaiter next = chooseNext(); // a wake-up meant for this waiter goes to the next one
    guard.unlock();
    wake(next);
    return false;
}

void CTurnQueue::give()
{
    PWaiter next;
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        m_bBusy = false;
        next = counted();
    }
    wake(next);
}

void CTurnQueue::mark(const void* owner, Clock::time_point until)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    m_mapMarks[owner] = until;
}

void CTurnQueue::clearMark(const void* owner)
{
    PWaiter next;
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        if (m_mapMarks.erase(owner) == 0)
            return;
        next = counted();
    }
    wake(next);
}

void CTurnQueue::release()
{
    PWaiter next;
    {
        std::lock_guard<std::mutex> guard(m_cMutex);
        next = counted();
    }
    wake(next);
}

std::uint64_t CTurnQueue::releases()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    return m_nReleases;
}

bool CTurnQueue::waitRelease(std::uint64_t seen, Clock::time_point deadline, const FGone& gone)
{
    std::unique_lock<std::mutex> guard(m_cMutex);
    Clock::time_point checked = Clock::now();
    auto released = [&] { return m_nReleases > seen; };
    while (!released()) {
        if (Clock::now() >= deadline)
            return false;
        bool check = sleep(guard, m_cReleased, released, deadline, checked);
        if (released())
            break;
        if (check) {
            guard.unlock();
            bool left = gone && gone();
            guard.lock();
            checked = Clock::now();
            if (left)
                return false;
        }
    }
    return true;
}

std::size_t CTurnQueue::waiting()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    return m_lstWaiters.size();
}

} // namespace LbPmxLan
