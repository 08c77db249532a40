// Shared locks of the VISA runtime: a session that shares a resource's lock may also lock it
// exclusively, which shuts out the other sessions of the shared lock until it unlocks.
#include "tests/visahost/VisaFixture.h"

namespace LbVisaHostTest {

class LockSharing : public CVisaTest { };

TEST_F(LockSharing, ASharingSessionLocksExclusivelyAtOnce)
{
    ViSession nA = open("TEST::1::INSTR"), nB = open("TEST::1::INSTR"), nOutside = open("TEST::1::INSTR");
    ViChar szKey[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(VI_SUCCESS, viLock(nA, VI_SHARED_LOCK, 0, "bench", szKey));
    ASSERT_EQ(VI_SUCCESS, viLock(nB, VI_SHARED_LOCK, 0, "bench", szKey));
    // A session outside the shared lock cannot lock the resource exclusively...
    EXPECT_EQ(VI_ERROR_TMO, viLock(nOutside, VI_EXCLUSIVE_LOCK, 10, VI_NULL, VI_NULL));
    // ...one that shares it can, without waiting for the other sharer.
    ASSERT_EQ(VI_SUCCESS, viLock(nB, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL));
    EXPECT_EQ(VI_ERROR_RSRC_LOCKED, write(nA, "x"));
    EXPECT_EQ(VI_SUCCESS, write(nB, "x"));
    EXPECT_EQ(VI_ERROR_TMO, viLock(nA, VI_EXCLUSIVE_LOCK, 10, VI_NULL, VI_NULL)); // taken already
    ViAccessMode nState = VI_NO_LOCK;
    EXPECT_EQ(VI_SUCCESS, viGetAttribute(nA, VI_ATTR_RSRC_LOCK_STATE, &nState));
    EXPECT_EQ(static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK), nState);
    // Its exclusive lock goes first; the shared lock it keeps lets the other sharer in again.
    EXPECT_EQ(VI_SUCCESS_NESTED_SHARED, viUnlock(nB));
    EXPECT_EQ(VI_SUCCESS, write(nA, "x"));
    EXPECT_EQ(VI_ERROR_RSRC_LOCKED, write(nOutside, "x"));
    EXPECT_EQ(VI_SUCCESS, viUnlock(nA));
    EXPECT_EQ(VI_SUCCESS, viUnlock(nB));
    EXPECT_EQ(VI_SUCCESS, write(nOutside, "x"));
}

TEST_F(LockSharing, AsynchronousIoOfALockedOutSessionIsRefusedAtOnce)
{
    ViSession nOwner = open("TEST::1::INSTR"), nOther = open("TEST::1::INSTR");
    ASSERT_EQ(VI_SUCCESS, viEnableEvent(nOther, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL));
    ASSERT_EQ(VI_SUCCESS, viLock(nOwner, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL));
    char acBuf[8] = {};
    ViJobId nJob = 0;
    EXPECT_EQ(VI_ERROR_RSRC_LOCKED, viReadAsync(nOther, reinterpret_cast<ViPBuf>(acBuf), sizeof acBuf, &nJob));
    EXPECT_EQ(VI_ERROR_RSRC_LOCKED, viWriteAsync(nOther, reinterpret_cast<ViConstBuf>("x"), 1, &nJob));
    // No job started, so none completes.
    EXPECT_EQ(VI_ERROR_TMO, viWaitOnEvent(nOther, VI_EVENT_IO_COMPLETION, 0, VI_NULL, VI_NULL));
    EXPECT_EQ(VI_SUCCESS, viUnlock(nOwner));
    EXPECT_EQ(VI_SUCCESS_SYNC, viWriteAsync(nOther, reinterpret_cast<ViConstBuf>("x"), 1, &nJob));
    EXPECT_EQ(VI_SUCCESS, viWaitOnEvent(nOther, VI_EVENT_IO_COMPLETION, 0, VI_NULL, VI_NULL));
}

} // namespace LbVisaHostTest
