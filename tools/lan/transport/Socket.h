// The operating-system side of the gateway's TCP plumbing, one implementation per platform
// (Socket_posix.cpp: BSD sockets; Socket_win32.cpp: Winsock; SocketAddress.cpp: the address
// type, common to both). Sockets are plain handles; every call retries interruptions itself.
#ifndef LBPMX_LAN_SOCKET_H
#define LBPMX_LAN_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/lan/transport/IpAddress.h"

namespace LbPmxLan {

typedef std::intptr_t TSocket;
constexpr TSocket NO_SOCKET = -1;

// Once per process, before any other call (Winsock start-up); false when networking is absent.
bool socketStartup();
// Binds and listens; NO_SOCKET with `error` set on failure. `boundPort` is the port bound. An
// IPv6 socket serves IPv6 only (IPV6_V6ONLY), so that 0.0.0.0 and :: may be bound side by side.
TSocket socketListen(const CIpAddress& address, unsigned port, unsigned& boundPort, std::string& error);
// Waits for a connection. NO_SOCKET when none came: `retry` tells a passing failure from the
// end of the listener (woken by socketWakeListener, or broken); `shortage` names a lack of
// descriptors or memory (empty otherwise), after which a retry should wait a little.
TSocket socketAccept(TSocket listener, CIpAddress& peer, bool& retry, std::string& shortage);
// Wakes a thread blocked in socketAccept for good; then socketCloseListener after it returned.
void socketWakeListener(TSocket listener);
void socketCloseListener(TSocket listener);
// A connected socket: send time-out, no delay, keep-alive; receiveTimeoutMs (< 0: none) bounds
// each socketReceiveWithin.
void socketConfigure(TSocket s, int sendTimeoutSeconds, int receiveTimeoutMs);
// Bytes received (> 0), 0 when the peer closed, < 0 on error or when the receive time-out
// (the one given to socketConfigure) passed first.
long socketReceiveWithin(TSocket s, void* data, std::size_t size, int receiveTimeoutMs);
long socketSend(TSocket s, const void* data, std::size_t size);
// True when the peer has closed or reset its side (checked without waiting).
bool socketPeerGone(TSocket s);
// True when a receive would not block (data, a close or an error), waiting up to timeoutMs.
bool socketReadable(TSocket s, int timeoutMs);
// Wakes the socket's blocked reads and ends both directions.
void socketShutdown(TSocket s);
void socketClose(TSocket s);
// Connects within timeoutMs; NO_SOCKET on failure.
TSocket socketConnect(const CIpAddress& address, unsigned port, int timeoutMs);

} // namespace LbPmxLan

#endif
