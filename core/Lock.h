#ifndef LBCORE_LOCK_H
#define LBCORE_LOCK_H
// CCriticalSection: a recursive lock (a Win32 critical section; on POSIX an atomic lock word
// with its owner, whose waiters sleep on a condition variable). The owning thread may enter
// again; each enter needs its own leave, on the same thread.
// The thread that enters a section next may delete it as soon as it left it.
// Destroying a section that is still held logs an ERROR and destroys it anyway.
// CLock<CCriticalSection>: scoped guard, enters at construction, leaves at destruction.
#include <atomic>
#include <boost/noncopyable.hpp>
#include "core/ThreadSafety.h"

namespace LbCore {

class CAPABILITY("critical section") CCriticalSection : private boost::noncopyable {
public:
    CCriticalSection();
    ~CCriticalSection();
    void enter() ACQUIRE();
    void leave() RELEASE();

private:
    // Storage for the platform lock object, so this header needs no platform header.
    alignas(16) unsigned char m_aSection[64];
    // Enters not yet left, to detect destruction while held. Changed only by the holder, so
    // without a locked instruction; atomic for the destructor's look.
    std::atomic<int> m_nDepth;
};

template <class T> class SCOPED_CAPABILITY CLock : private boost::noncopyable {
public:
    explicit CLock(T& section) ACQUIRE(section) : m_pcSection(&section) { m_pcSection->enter(); }
    virtual ~CLock() RELEASE() { m_pcSection->leave(); }

private:
    T* m_pcSection;
};

} // namespace LbCore

#endif
