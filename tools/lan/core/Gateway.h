// The gateway's core, written only against the VISA C API: the sensors it serves (found with
// viFindRsrc, named inst0, inst1, ... in the order first seen and remembered by serial, so a
// replugged sensor gets its old name back) and the links that clients hold on them. Each link
// is a VISA session of its own, so VISA's lock rules hold between links; the I/O of one sensor
// runs one operation (or one raw-socket query, write and read) at a time, in turn, instead of
// refusing the second as busy. Every operation answers a VXI-11 error code, which the raw
// socket listener uses as well.
#ifndef LBPMX_LAN_GATEWAY_H
#define LBPMX_LAN_GATEWAY_H

#include <visa.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/lan/core/TurnQueue.h"
#include "tools/lan/transport/Counters.h"

namespace LbPmxLan {

class CLanLog;

// VXI-11 error codes.
enum EVxi11Error : long {
    VXI11_OK = 0,
    VXI11_SYNTAX = 1,
    VXI11_NOT_ACCESSIBLE = 3,
    VXI11_INVALID_LINK = 4,
    VXI11_PARAMETER = 5,
    VXI11_NO_CHANNEL = 6,
    VXI11_NOT_SUPPORTED = 8,
    VXI11_OUT_OF_RESOURCES = 9,
    VXI11_LOCKED = 11,
    VXI11_NO_LOCK = 12,
    VXI11_IO_TIMEOUT = 15,
    VXI11_IO_ERROR = 17,
    VXI11_ABORT = 23,
    VXI11_CHANNEL_EXISTS = 29
};

// The reasons a piece handed out by CLink::read ends (VXI-11 device_read's reason bits).
constexpr long VXI11_REASON_REQCNT = 0x01; // more of the answer remains
constexpr long VXI11_REASON_CHR = 0x02;    // the piece ends at the termination character
constexpr long VXI11_REASON_END = 0x04;    // the last piece of the answer

// A link's mark "awaiting an answer" keeps other links' operations off the sensor for the I/O
// timeout of the operation that set it, at most this long: a client that queries and never
// reads holds up no one for longer.
constexpr unsigned long AWAIT_ANSWER_LIMIT_MS = 10000;
// The VISA timeout of a write, trigger or clear: the sensor acknowledges in milliseconds, and a
// larger client timeout would hold the sensor's turn without noticing that the client left. A
// write whose acknowledgement does not come within it still succeeds (see README "Timeouts").
constexpr unsigned long LONGEST_WRITE_MS = 10000;

class CLink;

struct CSensor {
    unsigned m_nIndex = 0;
    std::string m_strSerial;
    std::string m_strResource;
    bool m_bPresent = false;
    unsigned m_nLinks = 0;
    // Shared by the copies; kept while the gateway knows the sensor (unplugged too).
    std::shared_ptr<CSensorCounters> m_pcCounters = std::make_shared<CSensorCounters>();
};

class CGateway;

// One client's link on a sensor. Not thread-safe by itself: a connection uses its links from
// its one thread (the SRQ handler only reads the fields it was given at enable).
//
// The one sharing rule, whatever protocol the link serves: a message that expects an answer
// (expectsAnswer: a query, INIT or *TRG; also device_trigger) marks the link as awaiting it, and
// while the mark lives every operation of every other link of the sensor waits its turn (up to
// its own I/O timeout, then VXI11_IO_TIMEOUT). The mark ends when the link has read the answer,
// sends a message that expects none, clears, unlocks, closes, or is refused by another link's
// VISA lock, and lapses after the I/O timeout of the operation that set it, at most
// AWAIT_ANSWER_LIMIT_MS. After a timed-out read the link awaits the late answer again.
class CLink {
public:
    // `turn` is the sensor's: links that sent a query or started a measurement and have not
    // read its answer yet (the sensor's measurement in flight belongs to them) have a mark in it.
    CLink(CGateway& gateway, CSensor& sensor, CTurnQueue& turn, ViSession session);
    ~CLink(); // releases the lock, disables events and closes the VISA session
    long write(const char* data, std::size_t size, unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock,
               unsigned long& written);
    // Reads up to `max` bytes of the answer; `termChar` >= 0 ends the piece after that byte.
    // The whole answer is read from the sensor into the link and handed out in pieces: reason
    // REQCNT while more remains, END with the last piece, CHR at the termination character.
    // What remains is dropped by the link's next write or clear. `gone` is asked between
    // slices of a long wait, so a vanished client frees its link early.
    long read(std::size_t max, unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock, int termChar,
              const std::function<bool()>& gone, std::string& data, long& reason);
    long readStb(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock, unsigned char& stb);
    long trigger(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock);
    long clear(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock);
    // The exclusive lock, or with `sharedKey` the shared lock of that key (which a link may
    // hold beside the exclusive one). A link holds each kind at most once. Taken in the
    // sensor's turn (so not while another link awaits an answer).
    long lock(unsigned long lockTimeout, bool waitLock, const std::string* sharedKey = nullptr);
    bool holdsLock(bool shared) const { return shared ? m_bShared : m_bLocked; }
    // The sensor's lock as VISA has it now, whichever link holds it: VI_NO_LOCK,
    // VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK.
    ViAccessMode lockState();
    // After a write that asked for an answer (or a trigger), until the answer was read.
    bool awaitsAnswer() const { return m_bAwaiting; }
    // Takes the sensor's I/O turn (waiting up to ioTimeout) and keeps it across this link's
    // operations until endTurn, so that a write and the read of its answer run as one unit (a
    // raw-socket line, a web poll). Like every operation, it waits while another link awaits an
    // answer (see the class comment).
    long beginTurn(unsigned long ioTimeout);
    void endTurn();
    // The sensor's releases so far (turns given back, marks cleared, locks released, links
    // closed), and a wait of up to `ms` for one after `seen`: how a caller holding the turn whose
    // operation another link's VISA lock refused waits before it tries again (false when none
    // came, or the client left).
    std::uint64_t releases() { return m_cTurn.releases(); }
    bool waitRelease(std::uint64_t seen, unsigned long ms);
    // After a failed operation: true when the session failed because its sensor is gone (an
    // unplugged sensor's sessions stay dead even when it returns).
    bool sensorGone();
    long unlock(); // the exclusive lock first, else the shared one
    // Calls `srq` (on the VISA runtime's handler thread) whenever the sensor requests service.
    long enableSrq(bool enable, std::function<void()> srq);
    // Asked at least every GONE_CHECK_MS while an operation waits for the lock, for the
    // sensor's turn or for an answer: true ends the wait (the client's connection is gone), so
    // a vanished client's links are freed and its locks released.
    void setGone(std::function<bool()> gone) { m_fGone = std::move(gone); }
    const CSensor& sensor() const { return m_cSensor; }

private:
    static ViStatus _VI_FUNCH onServiceRequest(ViSession vi, ViEventType type, ViEvent event, ViAddr user);
    // Runs `op` with the sensor to itself, retrying while another link holds the VISA lock and
    // waitLock allows; returns the VISA status of the last attempt (VI_ERROR_TMO when the
    // sensor stayed busy with other links' I/O for the whole ioTimeout).
    ViStatus exclusive(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock,
                       const std::function<ViStatus()>& op);
    ViStatus setTimeout(unsigned long ms);
    bool clientGone() const { return m_fGone && m_fGone(); }
    ViStatus fetchAnswer(unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock,
                         const std::function<bool()>& gone);
    void dropAnswer();
    // Counts a failed write or read among the sensor's errors (lock and loss excepted).
    void countError(ViStatus status);
    // Sets (for min(ioTimeout, AWAIT_ANSWER_LIMIT_MS) from now) or clears this link's mark.
    void setAwaiting(bool awaiting, unsigned long ioTimeout = 0);

    CGateway& m_cGateway;
    CSensor& m_cSensor;
    CTurnQueue& m_cTurn;
    ViSession m_nSession;
    bool m_bLocked = false;         // the exclusive lock
    bool m_bShared = false;         // a shared lock
    std::uintptr_t m_nSrqId = 0;    // the handler's number while service requests are enabled
    bool m_bHoldsTurn = false;      // between beginTurn and endTurn
    Clock::time_point m_tTurnTaken; // when beginTurn took it (for the sensor's busy time)
    bool m_bFailed = false;         // the last write or read failed other than by a time-out
    bool m_bAwaiting = false;       // has a mark in the sensor's turn (lapsed or not)
    std::string m_strAnswer;        // the answer being handed out, from m_nAnswerAt on
    std::size_t m_nAnswerAt = 0;
    std::vector<char> m_vecBuffer; // what the sensor's answers are read into; grows to fit them
    std::function<void()> m_fSrq;
    std::function<bool()> m_fGone;
};

class CGateway {
public:
    explicit CGateway(CLanLog& log, unsigned maxLinks);
    ~CGateway();
    // Opens the resource manager and finds the sensors; false when VISA cannot be opened.
    bool start();
    // Finds the sensors again: new ones get the next free name, missing ones are marked absent,
    // returning ones become present under their old name. Returns the sensors now known.
    std::vector<CSensor> scan();
    // The sensors known now, without looking for new ones.
    std::vector<CSensor> sensors();
    // "instN" or a serial (case ignored); a device not present is looked for with a rescan.
    // Null with `error` set when it is unknown, absent or has its maximum of links.
    std::unique_ptr<CLink> open(const std::string& device, long& error);
    CLanLog& log() { return m_cLog; }

private:
    friend class CLink;
    CSensor* find(const std::string& device);
    void released(CSensor& sensor);

    CLanLog& m_cLog;
    unsigned m_nMaxLinks;
    ViSession m_nRm = VI_NULL;
    std::mutex m_cMutex; // guards the sensor table and link counts (each sensor's turn has its own)
    std::vector<std::unique_ptr<CSensor>> m_vecSensors;
    std::vector<std::unique_ptr<CTurnQueue>> m_vecTurns; // by sensor index
    std::map<std::string, std::string> m_mapSerialOf;    // resource string -> serial
};

// Maps a VISA status to the VXI-11 error of an operation.
long vxi11ErrorOf(ViStatus status);

} // namespace LbPmxLan

#endif
