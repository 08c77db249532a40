#include "core/Lock.h"

#include "core/Log.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace LbCore {

static CLogger s_cLogger = CLogManager::getLogger("CCriticalSection");

// The lock is an atomic state word with the owner's thread id beside it: entering and leaving a
// free section are one atomic instruction each, with no call into the thread library (a recursive
// pthread mutex costs about three times the instructions, and every command takes a dozen of
// these locks). A thread that finds the section held sleeps on a condition variable of a static
// table, chosen by the section's address; as the table outlives every section, a leave may wake
// sleepers after the section it left is gone (its owner may delete it at once).
namespace {

enum ELockState : int {
    LOCK_FREE = 0,
    LOCK_HELD = 1,
    LOCK_HELD_WITH_SLEEPERS = 2,
};

struct SPosixSection {
    std::atomic<int> m_nState{LOCK_FREE};
    std::atomic<pthread_t> m_nOwner{pthread_t()};
};

struct SSleepers {
    pthread_mutex_t m_aMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_aWake = PTHREAD_COND_INITIALIZER;
};

const std::size_t SLEEPER_BUCKETS = 64;
SSleepers s_asSleepers[SLEEPER_BUCKETS];

SSleepers& sleepersOf(const SPosixSection* section)
{
    return s_asSleepers[(reinterpret_cast<std::uintptr_t>(section) / alignof(SPosixSection)) % SLEEPER_BUCKETS];
}

SPosixSection* sectionOf(unsigned char* storage)
{
    return std::launder(reinterpret_cast<SPosixSection*>(storage));
}

// A section held by another thread: mark it as having sleepers and sleep until a leave wakes
// the bucket, then try again. The mark is set under the bucket's mutex, so the leave that sees
// it cannot wake the bucket before this thread sleeps.
__attribute__((noinline)) void enterContended(SPosixSection& section)
{
    SSleepers& sleepers = sleepersOf(&section);
    pthread_mutex_lock(&sleepers.m_aMutex);
    while (section.m_nState.exchange(LOCK_HELD_WITH_SLEEPERS, std::memory_order_acquire) != LOCK_FREE) {
        pthread_cond_wait(&sleepers.m_aWake, &sleepers.m_aMutex);
    }
    pthread_mutex_unlock(&sleepers.m_aMutex);
}

// Wakes the sleepers of the bucket of a section that was just left; out of line, so that the
// uncontended leave saves no registers for it.
__attribute__((noinline)) void wakeSleepers(const SPosixSection* section)
{
    SSleepers& sleepers = sleepersOf(section);
    pthread_mutex_lock(&sleepers.m_aMutex);
    pthread_cond_broadcast(&sleepers.m_aWake); // the bucket may hold sleepers of other sections
    pthread_mutex_unlock(&sleepers.m_aMutex);
}

} // namespace

static_assert(sizeof(SPosixSection) <= 64, "lock storage too small");

CCriticalSection::CCriticalSection() : m_aSection(), m_nDepth(0)
{
    new (m_aSection) SPosixSection;
}

CCriticalSection::~CCriticalSection()
{
    if (m_nDepth.load() > 0) {
        s_cLogger.error("LbCore::CCriticalSection::~CCriticalSection")
            << "Deleting a critical section when it's still blocking";
    }
    sectionOf(m_aSection)->~SPosixSection();
}

void CCriticalSection::enter()
{
    SPosixSection& section = *sectionOf(m_aSection);
    const pthread_t self = pthread_self();
    // Only the owner stores its own id (and clears it before it lets go), so no other thread
    // reads its own id here.
    if (pthread_equal(section.m_nOwner.load(std::memory_order_relaxed), self)) {
        m_nDepth.store(m_nDepth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    int expected = LOCK_FREE;
    if (!section.m_nState.compare_exchange_strong(expected, LOCK_HELD, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
        enterContended(section);
    }
    section.m_nOwner.store(self, std::memory_order_relaxed);
    m_nDepth.store(1, std::memory_order_relaxed);
}

void CCriticalSection::leave()
{
    SPosixSection& section = *sectionOf(m_aSection);
    // A thread that does not hold the section changes nothing, as with a recursive mutex.
    if (!pthread_equal(section.m_nOwner.load(std::memory_order_relaxed), pthread_self())) {
        return;
    }
    const int depth = m_nDepth.load(std::memory_order_relaxed) - 1;
    m_nDepth.store(depth, std::memory_order_relaxed);
    if (depth > 0) {
        return;
    }
    section.m_nOwner.store(pthread_t(), std::memory_order_relaxed);
    if (section.m_nState.exchange(LOCK_FREE, std::memory_order_release) == LOCK_HELD_WITH_SLEEPERS) {
        wakeSleepers(&section);
    }
}

} // namespace LbCore
