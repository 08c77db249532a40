// Whether a message a client sends to a sensor expects an answer: the one decision every
// protocol of the gateway (VXI-11 links, raw sockets, the web poller, later sessions) shares, so
// that a client's answer is kept for it the same way whatever it speaks. A message is a query
// when a '?' stands outside quoted strings and arbitrary blocks; it starts a measurement whose
// result the client reads later when one of its units (between ';') is INIT or INITiate
// (optionally :IMMediate; not INIT:CONTinuous, which only switches continuous measuring) or
// *TRG. Headers are compared without regard to letter case, after leading blanks and a leading
// ':'. Pure functions: safe from any thread.
#ifndef LBPMX_LAN_ANSWER_H
#define LBPMX_LAN_ANSWER_H

#include <cstddef>
#include <string>

namespace LbPmxLan {

enum class EAnswer {
    None,  // a command: nothing to read
    Now,   // a query: its answer is read right after it
    Later, // starts a measurement: a later query of the same client (FETCh?) reads its result
};

EAnswer answerOf(const char* data, std::size_t size);

inline EAnswer answerOf(const std::string& text)
{
    return answerOf(text.data(), text.size());
}

// True for a query or a started measurement: the client that sent it keeps the sensor until it
// read the answer (see CLink).
inline bool expectsAnswer(const std::string& text)
{
    return answerOf(text) != EAnswer::None;
}

} // namespace LbPmxLan

#endif
