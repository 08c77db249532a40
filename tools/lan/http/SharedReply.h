// Replies shared by every request for the same thing, so that the number of open pages does not
// multiply a sensor's exchanges: a reply younger than the reuse period is answered again as it
// is; when none is, the first request fetches a new one and the requests arriving meanwhile wait
// for that one (single flight) rather than fetching their own. Safe from any thread.
#ifndef LBPMX_LAN_SHAREDREPLY_H
#define LBPMX_LAN_SHAREDREPLY_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "tools/lan/http/HttpServer.h"

namespace LbPmxLan {

class CSharedReplies {
public:
    explicit CSharedReplies(std::chrono::milliseconds reuse) : m_tReuse(reuse) { }
    // The reply for `key`: the kept one, the one being fetched, or a new one from `fetch`.
    void get(unsigned key, const std::function<void(CHttpReply&)>& fetch, CHttpReply& reply);
    // How many times `fetch` ran for `key`.
    std::uint64_t fetches(unsigned key);

private:
    struct CEntry {
        CHttpReply m_cReply;
        std::chrono::steady_clock::time_point m_tTime{};
        bool m_bKept = false;
        bool m_bFetching = false;
        std::uint64_t m_nFetches = 0;
    };
    std::chrono::milliseconds m_tReuse;
    std::mutex m_cMutex;
    std::condition_variable m_cFetched;
    std::map<unsigned, CEntry> m_mapEntries;
};

} // namespace LbPmxLan

#endif
