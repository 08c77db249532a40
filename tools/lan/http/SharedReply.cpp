#include "tools/lan/http/SharedReply.h"

namespace LbPmxLan {

void CSharedReplies::get(unsigned key, const std::function<void(CHttpReply&)>& fetch, CHttpReply& reply)
{
    typedef std::chrono::steady_clock Clock;
    std::unique_lock<std::mutex> guard(m_cMutex);
    CEntry& entry = m_mapEntries[key];
    if (entry.m_bFetching) {
        std::uint64_t fetches = entry.m_nFetches;
        m_cFetched.wait(guard, [&] { return entry.m_nFetches != fetches; });
        reply = entry.m_cReply;
        return;
    }
    if (entry.m_bKept && Clock::now() - entry.m_tTime < m_tReuse) {
        reply = entry.m_cReply;
        return;
    }
    entry.m_bFetching = true;
    guard.unlock();
    CHttpReply fetched;
    try {
        fetch(fetched);
    } catch (...) {
        fetched = CHttpReply();
        fetched.m_nStatus = 500;
    }
    guard.lock();
    // A failed exchange is kept for the period too: a failing sensor is not asked more often
    // than a working one.
    entry.m_cReply = fetched;
    entry.m_tTime = Clock::now();
    entry.m_bKept = true;
    entry.m_bFetching = false;
    ++entry.m_nFetches;
    m_cFetched.notify_all();
    reply = fetched;
}

std::uint64_t CSharedReplies::fetches(unsigned key)
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    auto it = m_mapEntries.find(key);
    return it == m_mapEntries.end() ? 0 : it->second.m_nFetches;
}

} // namespace LbPmxLan
