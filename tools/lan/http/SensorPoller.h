// The viewer's side of a sensor: one poller per sensor that a web page looks at, however many
// pages and streams are open. While viewed (a stream open, or a request within LINGER_SECONDS)
// it holds a link of its own and measures the power every POLL_MS; unviewed for LINGER_SECONDS
// it closes its link and sends nothing more. Every exchange with the sensor (a poll, a trace,
// reading or changing settings) takes the sensor's turn as a raw-socket query does, so that
// no other client's answer is taken or mixed in; what a trace switches (FUNC TRACE) is
// switched back within that same turn. While another client holds a VISA lock on the sensor
// the poller reports "locked" and tries again every LOCK_RETRY_MS. A poller that starts again
// after a rest hands out only readings taken since: what it kept is history (log.csv), not the
// power now. halt ends every wait on a poller at once, for a prompt stop of the gateway.
// A monitored poller (--monitor) runs without a page, every monitor interval (POLL_MS while a
// page is open), under the same rules, and asks the sensor's *IDN? once per link it opens.
#ifndef LBPMX_LAN_SENSORPOLLER_H
#define LBPMX_LAN_SENSORPOLLER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

class CGateway;
class CLink;

struct CReading {
    std::uint64_t m_nSeq = 0; // 1, 2, ... for the life of the poller
    std::chrono::system_clock::time_point m_tTime;
    double m_dPower = 0;
    std::string m_strUnit; // "DBM" or "W", as the sensor answered UNIT:POW?
};

// Runs one exchange with the sensor inside its turn; answers false with `error` set on failure.
class CSensorTurn {
public:
    // Every exchange fails at once when `halted` is set (the gateway stops).
    CSensorTurn(CLink& link, const std::atomic<bool>& halted) : m_cLink(link), m_bHalted(halted) { }
    bool write(const std::string& command, std::string& error);
    bool query(const std::string& command, std::string& answer, std::string& error);
    bool locked() const { return m_bLocked; }

private:
    CLink& m_cLink;
    const std::atomic<bool>& m_bHalted;
    bool m_bLocked = false;
};

typedef std::function<bool(CSensorTurn&, std::string& error)> FSensorJob;

class CSensorPoller {
public:
    static constexpr unsigned POLL_MS = 100;
    static constexpr unsigned LINGER_SECONDS = 5;
    static constexpr unsigned LOCK_RETRY_MS = 250;
    static constexpr std::size_t HISTORY = 6000; // readings kept for log.csv (10 min)

    CSensorPoller(CGateway& gateway, unsigned index, CLanLog& log);
    ~CSensorPoller();
    unsigned index() const { return m_nIndex; }
    // A request for this sensor: keeps (or starts) polling for LINGER_SECONDS. Starting again,
    // it makes the readings kept so far stale for waitReading.
    void touch();
    // An open stream keeps the poller running until it leaves (and starts it as touch does).
    void addViewer();
    void removeViewer();
    // The newest reading after `afterSeq` and taken since the poller last started, waiting up
    // to `wait`; false when none came. `state` is "ok", "locked", "unavailable" or "error".
    bool waitReading(std::uint64_t afterSeq, std::chrono::milliseconds wait, CReading& reading, std::string& state);
    std::vector<CReading> history();
    // Runs `job` in a turn of its own on the poller's link; false with `error` when it failed,
    // was locked out or did not run within `wait`.
    bool run(const FSensorJob& job, std::chrono::milliseconds wait, std::string& error);
    // Keeps the poller running without a page, measuring every `interval`.
    void monitor(std::chrono::milliseconds interval);
    // The newest reading while the poller runs (false when it rests, has none since it last
    // started, or the sensor is not available); never waits, never asks the sensor.
    bool latest(CReading& reading);
    // The sensor's *IDN? answer as a monitored poller last read it; empty before.
    std::string idn();
    // The number of power measurements this poller has asked for.
    std::uint64_t polls();
    // Ends the poller's work and every wait on it (waitReading, run) at once; for good.
    void halt();
    bool halted() const { return m_bStop; }

private:
    struct CJob {
        FSensorJob m_fJob;
        bool m_bDone = false;
        bool m_bOk = false;
        std::string m_strError;
    };
    void loop();
    // A request or viewer: keeps the poller going; after a rest only readings from now on count.
    void wake();
    bool viewed(std::chrono::steady_clock::time_point now) const; // by a page or monitoring
    bool pageViewed(std::chrono::steady_clock::time_point now) const;
    void askIdn(); // queues the *IDN? job of a monitored poller; with m_cMutex held
    void poll(CLink& link);
    void setState(const std::string& state);

    CGateway& m_cGateway;
    unsigned m_nIndex;
    CLanLog& m_cLog;
    std::mutex m_cMutex;
    std::condition_variable m_cChanged; // a reading, a job done, a viewer or a stop
    std::atomic<bool> m_bStop{false};   // set under m_cMutex; read without it by exchanges
    std::uint64_t m_nFreshFrom = 0;     // readings up to this one were taken before the last start
    unsigned m_nViewers = 0;
    std::chrono::milliseconds m_tMonitor{0}; // 0: not monitored
    bool m_bPageStarted = false;             // a page came to a resting or monitored poller
    std::string m_strIdn;
    std::chrono::steady_clock::time_point m_tTouched;
    std::string m_strState = "ok";
    CLogBudget m_cStateLog; // a client that locks and unlocks again and again changes the state as often
    std::deque<CReading> m_deqHistory;
    std::uint64_t m_nSeq = 0;
    std::uint64_t m_nPolls = 0;
    std::deque<std::shared_ptr<CJob>> m_deqJobs;
    std::thread m_cThread;
};

// The pollers of all sensors, made at first view and kept until stop.
class CSensorPollers {
public:
    CSensorPollers(CGateway& gateway, CLanLog& log) : m_cGateway(gateway), m_cLog(log) { }
    ~CSensorPollers() { stop(); }
    CSensorPoller& of(unsigned index);
    // The poller of a sensor if one was made (none is made here).
    CSensorPoller* find(unsigned index);
    // Halts every poller (and those made later): before the HTTP listener stops, so that its
    // handlers waiting on a poller return at once.
    void halt();
    void stop();

private:
    CGateway& m_cGateway;
    CLanLog& m_cLog;
    std::mutex m_cMutex;
    bool m_bHalted = false;
    std::map<unsigned, std::unique_ptr<CSensorPoller>> m_mapPollers;
};

} // namespace LbPmxLan

#endif
