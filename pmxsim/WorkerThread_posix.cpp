#include "pmxsim/WorkerThread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <new>
#include <semaphore.h>
#include <stdexcept>
#include <time.h>

namespace PmxSim {

struct SWorker {
    pthread_t thread;
    void (*fn)(void*);
    void* arg;
};

namespace {
void* trampoline(void* p)
{
    // Copied first: a worker that detaches itself frees the record while it still runs.
    SWorker* worker = static_cast<SWorker*>(p);
    void (*fn)(void*) = worker->fn;
    void* arg = worker->arg;
#if defined(SCHED_BATCH)
    // A caller queues a command and then waits for its acknowledgement: the worker's wake-up
    // need not preempt it on the same CPU. Only from the normal policy: the thread of a
    // real-time application keeps its priority.
    sched_param parameters{};
    if (sched_getscheduler(0) == SCHED_OTHER)
        sched_setscheduler(0, SCHED_BATCH, &parameters);
#endif
    fn(arg);
    return nullptr;
}
} // namespace

SWorker* startWorker(void (*fn)(void*), void* arg)
{
    SWorker* worker = new (std::nothrow) SWorker{pthread_t(), fn, arg};
    if (worker == nullptr)
        return nullptr;
    if (pthread_create(&worker->thread, nullptr, trampoline, worker) != 0) {
        delete worker;
        return nullptr;
    }
    return worker;
}

void joinWorker(SWorker* worker)
{
    pthread_join(worker->thread, nullptr);
    delete worker;
}

void detachWorker(SWorker* worker)
{
    pthread_detach(worker->thread);
    delete worker;
}

bool isWorkerThread(const SWorker* worker)
{
    return worker != nullptr && pthread_equal(worker->thread, pthread_self()) != 0;
}

CWakeSignal::CWakeSignal() : m_pHandle(new sem_t)
{
    if (sem_init(static_cast<sem_t*>(m_pHandle), 0, 0) != 0) {
        delete static_cast<sem_t*>(m_pHandle);
        throw std::runtime_error("no semaphore for the callback thread");
    }
}

CWakeSignal::~CWakeSignal()
{
    sem_destroy(static_cast<sem_t*>(m_pHandle));
    delete static_cast<sem_t*>(m_pHandle);
}

void CWakeSignal::raise()
{
    sem_post(static_cast<sem_t*>(m_pHandle));
}

// steady_clock is CLOCK_MONOTONIC here, so its time points are the semaphore's deadlines.
void CWakeSignal::wait(const std::chrono::steady_clock::time_point* due)
{
    sem_t* semaphore = static_cast<sem_t*>(m_pHandle);
    if (due == nullptr) {
        while (sem_wait(semaphore) != 0 && errno == EINTR) { }
        return;
    }
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count();
    timespec deadline{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
    while (sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) { }
}

} // namespace PmxSim
