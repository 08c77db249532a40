// Contract: the callback thread of the simulated library. startWorker runs fn(arg) on a new
// thread; while that thread runs, the library module stays loaded (on Windows the thread holds a
// reference to the module and releases it as its very last step), so unloading the library can
// never pull the code from under it. joinWorker waits for the end and frees the record (never
// call it from the thread itself); detachWorker lets the thread end on its own and frees the
// record (only from the thread itself). isWorkerThread tells whether the caller runs on that
// thread.
//
// CWakeSignal: what the worker waits on for work: a count of wake-ups, raise() adds one and
// wait() takes one, waiting at most until `due` (a null due: no limit). A semaphore rather than
// a condition variable: a thread woken from a condition variable holds its mutex marked as
// contended, so the worker's next unlock would cost a system call on every command.
#ifndef PMXSIM_WORKERTHREAD_H
#define PMXSIM_WORKERTHREAD_H

#include <chrono>

namespace PmxSim {

class CWakeSignal {
public:
    CWakeSignal(); // throws std::runtime_error when the system has no semaphore to give
    ~CWakeSignal();
    CWakeSignal(const CWakeSignal&) = delete;
    CWakeSignal& operator=(const CWakeSignal&) = delete;

    void raise();
    void wait(const std::chrono::steady_clock::time_point* due);

private:
    void* m_pHandle;
};

struct SWorker;

SWorker* startWorker(void (*fn)(void*), void* arg); // null when no thread could be created
void joinWorker(SWorker* worker);
void detachWorker(SWorker* worker);
bool isWorkerThread(const SWorker* worker);

} // namespace PmxSim

#endif
