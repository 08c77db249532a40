// The callback thread's own life: a callback that ends its thread, and a callback that closes the
// driver and opens it again, so that a second thread delivers while the first is still inside it.
#include "tests/pmxsim/PmxSimFixture.h"

#include <atomic>
#include <future>
#include <set>

#ifndef _WIN32
#include <dirent.h>
#include <pthread.h>
#include <stdlib.h>

namespace PmxSimTesting {
namespace {

// An interpreter ends every thread that calls into it while it exits (Python does so with
// pthread_exit): such a callback never returns, and a registration, a close or an unload waiting
// for it would wait for ever.
void endThreadInside(int64_t, int32_t, void* user)
{
    static_cast<std::promise<void>*>(user)->set_value();
    pthread_exit(nullptr);
}

TEST_F(PmxSimTest, ThreadEndedInsideACallbackHoldsUpNeitherRegistrationNorClose)
{
    int64_t handle = open();
    std::promise<void> entered;
    ASSERT_EQ(0, PmxSetNotifyCallbackCommandAccepted(endThreadInside, &entered));
    ASSERT_EQ(0, PmxSendCommand(handle, "*cls", 0));
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(DEADLINE));

    EXPECT_EQ(0, PmxSetNotifyCallbackCommandAccepted(nullptr, nullptr));
    EXPECT_EQ(0, PmxCloseDriver());
    // A new driver has a thread of its own that delivers again.
    ASSERT_EQ(0, PmxOpenDriver());
    ASSERT_EQ(0, PmxSimAttach("PMX-M02", "4711"));
    EXPECT_TRUE(m_aRecorder.waitFor([](const SCall& c) { return c.kind == KIND_DEVICE; }));
}

// The kernel ids of this process's threads (Linux; elsewhere none).
std::set<long> threadIds()
{
    std::set<long> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ids.insert(std::atol(entry->d_name));
        closedir(tasks);
    }
    return ids;
}

struct SReopen {
    std::atomic<int> nInside{0};
    std::atomic<int> nCalls{0};
    std::atomic<bool> bOverlapped{false};
    std::promise<void> second;
};

// The first call closes and reopens the driver and attaches a sensor, then stays inside until
// the new thread sleeps (waiting for this callback to return, or overlapping it).
void reopenInside(void* user)
{
    SReopen& reopen = *static_cast<SReopen*>(user);
    if (reopen.nInside++ != 0)
        reopen.bOverlapped = true;
    if (reopen.nCalls++ == 0) {
        std::set<long> before = threadIds();
        EXPECT_EQ(0, PmxCloseDriver());
        EXPECT_EQ(0, PmxOpenDriver());
        EXPECT_EQ(0, PmxSimAttach("PMX-M02", "4712"));
        for (long id : threadIds()) {
            if (before.count(id) == 0) {
                EXPECT_TRUE(LbTests::waitUntilSleeping(id));
            }
        }
    } else {
        reopen.second.set_value();
    }
    --reopen.nInside;
}

TEST_F(PmxSimTest, CallbacksOfADriverOpenedInsideACallbackWaitUntilItReturns)
{
    SReopen reopen;
    ASSERT_EQ(0, PmxSetNotifyCallbackDeviceChanged(reopenInside, &reopen));
    ASSERT_EQ(0, PmxSimAttach("PMX-M02", "4711"));
    ASSERT_EQ(std::future_status::ready, reopen.second.get_future().wait_for(DEADLINE));
    EXPECT_FALSE(reopen.bOverlapped);
}

} // namespace
} // namespace PmxSimTesting
#endif
