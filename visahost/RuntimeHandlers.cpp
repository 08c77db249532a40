// The runtime's handler thread: it calls the handlers of raised events in the order the events
// were raised, on a thread of its own, and tells the calls that end a handler when its running
// call has returned.
#include "visahost/RuntimeInternal.h"

#include <system_error>
#include <thread>

namespace LbVisaHost {

void CRuntime::postHandlers(const SHandlerJob& sJob)
{
    LbCore::CMutexLock aGuard(m_aHandlerMutex);
    m_dqHandlerJobs.push_back(sJob);
    m_cvHandlerJobs.notify_one();
}

// Started by the application's thread that installs the first handler, so that handlers run
// with the application's scheduling, not that of the passport's thread raising the event. False
// when the system has no thread to give.
bool CRuntime::startHandlerThread()
{
    LbCore::CMutexLock aGuard(m_aHandlerMutex);
    if (!m_bHandlerThread) {
        try {
            // Lives as long as the runtime, which is never destroyed.
            std::thread([this] { runHandlers(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        m_bHandlerThread = true;
    }
    return true;
}

// The handler is still installed on the open session nVi and its type enabled for handlers.
bool CRuntime::handlerLive(ViSession nVi, const SHandler& sHandler) const
{
    PSession pc = findSession(nVi);
    if (!pc || pc->m_bClosing)
        return false;
    auto itEnabled = pc->m_mapEnabled.find(sHandler.m_nType);
    if (itEnabled == pc->m_mapEnabled.end() || !(itEnabled->second & VI_HNDLR))
        return false;
    for (const SHandler& s : pc->m_vHandlers)
        if (s.m_nType == sHandler.m_nType && s.m_pfHandler == sHandler.m_pfHandler && s.m_pUser == sHandler.m_pUser)
            return true;
    return false;
}

void CRuntime::runHandlers()
{
    m_idHandlerThread = std::this_thread::get_id();
    for (;;) {
        SHandlerJob sJob;
        {
            LbCore::CMutexLock aGuard(m_aHandlerMutex);
            std::unique_lock<std::mutex> aWait(m_aHandlerMutex.native(), std::adopt_lock);
            m_cvHandlerJobs.wait(aWait, [this]() REQUIRES(m_aHandlerMutex) { return !m_dqHandlerJobs.empty(); });
            aWait.release();
            sJob = m_dqHandlerJobs.front();
            m_dqHandlerJobs.pop_front();
        }
        // The handlers installed now, the most recently installed first.
        std::vector<SHandler> vHandlers;
        {
            LbCore::CMutexLock aGuard(g_aRuntimeMutex);
            PSession pc = findSession(sJob.m_nVi);
            if (pc && !pc->m_bClosing) {
                for (auto it = pc->m_vHandlers.rbegin(); it != pc->m_vHandlers.rend(); ++it)
                    if (it->m_nType == sJob.m_nType)
                        vHandlers.push_back(*it);
            }
        }
        for (const SHandler& sHandler : vHandlers) {
            // Chosen: what was raised before a handler was uninstalled, its mechanism disabled or
            // its session closed does not reach it after that call returned.
            {
                LbCore::CMutexLock aGuard(g_aRuntimeMutex);
                if (!handlerLive(sJob.m_nVi, sHandler))
                    continue;
                m_nHandlerVi = sJob.m_nVi;
                m_sHandlerRunning = sHandler;
            }
            ViStatus nChain = sHandler.m_pfHandler(sJob.m_nVi, sJob.m_nType, sJob.m_nContext, sHandler.m_pUser);
            {
                LbCore::CMutexLock aGuard(g_aRuntimeMutex);
                m_nHandlerVi = VI_NULL;
                m_cvHandlerDone.notify_all();
            }
            if (nChain == VI_SUCCESS_NCHAIN)
                break;
        }
        if (!sJob.m_bQueued) {
            // Delivered to the handlers only: its context ends with them.
            LbCore::CMutexLock aGuard(g_aRuntimeMutex);
            if (find(sJob.m_nContext))
                erase(sJob.m_nContext);
        }
    }
}

} // namespace LbVisaHost
