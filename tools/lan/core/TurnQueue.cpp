#include "tools/lan/core/TurnQueue.h"

#include <algorithm>

namespace LbPmxLan {

bool CTurnQueue::marked(const void* owner, Clock::time_point now) const
{
    for (const auto& mark : m_mapMarks) {
        if (mark.first != owner && mark.second > now)
            return true;
    }
    return false;
}

CTurnQueue::PWaiter CTurnQueue::grantNext()
{
    if (m_bBusy || m_lstWaiters.empty())
        return nullptr;
    Clock::time_point now = Clock::now();
    for (const PWaiter& waiter : m_lstWaiters) {
        // A waiter held up by a mark lets the mark's owner (reading its answer) go first.
        if (!waiter->m_bGranted && !marked(waiter->m_pOwner, now)) {
            waiter->m_bGranted = true;
            m_bBusy = true;
            return waiter;
        }
    }
    return nullptr;
}

CTurnQueue::PWaiter CTurnQueue::counted()
{
    ++m_nReleases;
    m_cReleased.notify_all();
    return grantNext();
}

Clock::time_point CTurnQueue::nextLapse(Clock::time_point now, Clock::time_point later) const
{
    for (const auto& mark : m_mapMarks) {
        if (mark.second > now)
            later = std::min(later, mark.second);
    }
    return later;
}

void CTurnQueue::wake(const PWaiter& next)
{
    if (next)
        next->m_cWake.notify_one();
}

bool CTurnQueue::sleep(std::unique_lock<std::mutex>& guard, std::condition_variable& cv,
                       const std::function<bool()>& ready, Clock::time_point until, Clock::time_point& checked)
{
    Clock::time_point check = checked + std::chrono::milliseconds(GONE_CHECK_MS);
    cv.wait_until(guard, std::min(until, check), ready);
    return Clock::now() >= check;
}

bool CTurnQueue::take(const void* owner, Clock::time_point deadline, const FGone& gone)
{
    std::unique_lock<std::mutex> guard(m_cMutex);
    if (!m_bBusy && m_lstWaiters.empty() && !marked(owner, Clock::now())) {
        m_bBusy = true; // nobody waits: nobody to pass
        return true;
    }
    PWaiter me = std::make_shared<CWaiter>();
    me->m_pOwner = owner;
    auto place = m_lstWaiters.insert(m_lstWaiters.end(), me);
    CWaiter& self = *me;
    Clock::time_point checked = Clock::now();
    for (;;) {
        // Also hands over a turn that a lapsed mark has freed: nobody else notices a lapse.
        PWaiter next = grantNext();
        if (self.m_bGranted)
            break;
        if (next) {
            guard.unlock();
            wake(next);
            guard.lock();
            continue;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        bool check = sleep(
            guard, self.m_cWake, [&self] { return self.m_bGranted; }, nextLapse(now, deadline), checked);
        if (self.m_bGranted)
            break;
        if (check) {
            guard.unlock(); // asking may take a system call; the turn goes on meanwhile
            bool left = gone && gone();
            guard.lock();
            checked = Clock::now();
            if (left && !self.m_bGranted)
                break;
        }
    }
    m_lstWaiters.erase(place);
    return self.m_bGranted; // a turn handed over as the wait ended is taken: it is used or given back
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
    auto it = m_mapMarks.find(owner);
    if (it != m_mapMarks.end() && it->second > Clock::now()) {
        bool othersWait = std::any_of(m_lstWaiters.begin(), m_lstWaiters.end(),
                                      [owner](const PWaiter& waiter) { return waiter->m_pOwner != owner; });
        it->second = othersWait ? std::min(it->second, until) : until;
    } else {
        m_mapMarks[owner] = until; // a lapsed mark is over: this one starts afresh
    }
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
