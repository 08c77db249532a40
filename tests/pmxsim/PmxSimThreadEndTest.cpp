// The callback thread may end inside a callback: an interpreter ends every thread that calls into
// it while it exits (Python does so with pthread_exit). Such a callback never returns, and a
// registration, a close or an unload waiting for it would wait for ever.
#include "tests/pmxsim/PmxSimFixture.h"

#include <future>

#ifndef _WIN32
#include <pthread.h>

namespace PmxSimTesting {
namespace {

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

} // namespace
} // namespace PmxSimTesting
#endif
