#include "tools/lan/transport/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>

namespace LbPmxLan {

namespace {
SOCKET handleOf(TSocket s)
{
    return static_cast<SOCKET>(s);
}

int clampSize(std::size_t size)
{
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

// The socket address of `address` and `port`; its length.
int socketAddress(const CIpAddress& address, unsigned port, sockaddr_storage& storage)
{
    std::memset(&storage, 0, sizeof storage);
    if (address.isIpv6()) {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<u_short>(port));
        std::memcpy(&a.sin6_addr, address.bytes().data(), sizeof a.sin6_addr);
        return sizeof a;
    }
    sockaddr_in& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(address.ipv4Value());
    return sizeof a;
}

CIpAddress addressOf(const sockaddr_storage& storage, unsigned& port)
{
    if (storage.ss_family == AF_INET6) {
        const sockaddr_in6& a = reinterpret_cast<const sockaddr_in6&>(storage);
        port = ntohs(a.sin6_port);
        return CIpAddress::ipv6(reinterpret_cast<const std::uint8_t*>(&a.sin6_addr));
    }
    const sockaddr_in& a = reinterpret_cast<const sockaddr_in&>(storage);
    port = ntohs(a.sin_port);
    return CIpAddress::ipv4(ntohl(a.sin_addr.s_addr));
}
} // namespace

bool socketStartup()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

TSocket socketListen(const CIpAddress& address, unsigned port, unsigned& boundPort, std::string& error)
{
    sockaddr_storage a;
    int size = socketAddress(address, port, a);
    SOCKET s = ::socket(a.ss_family, SOCK_STREAM, IPPROTO_TCP);
    DWORD one = 1;
    // No SO_REUSEADDR: on Windows it would let another program take over the port.
    if (s == INVALID_SOCKET ||
        (address.isIpv6() &&
         setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one) != 0) ||
        ::bind(s, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(s, 16) != 0) {
        error = "Winsock error " + std::to_string(WSAGetLastError());
        if (s != INVALID_SOCKET)
            closesocket(s);
        return NO_SOCKET;
    }
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    addressOf(a, boundPort);
    return static_cast<TSocket>(s);
}

TSocket socketAccept(TSocket listener, CIpAddress& peer, bool& retry, std::string& shortage)
{
    sockaddr_storage a;
    int len = sizeof a;
    SOCKET s = ::accept(handleOf(listener), reinterpret_cast<sockaddr*>(&a), &len);
    shortage.clear();
    if (s == INVALID_SOCKET) {
        int error = WSAGetLastError();
        if (error == WSAEMFILE || error == WSAENOBUFS)
            shortage = error == WSAEMFILE ? "too many open sockets" : "no buffer space";
        retry = !shortage.empty() || error == WSAEINTR || error == WSAECONNRESET;
        return NO_SOCKET;
    }
    unsigned port = 0;
    peer = addressOf(a, port);
    return static_cast<TSocket>(s);
}

void socketWakeListener(TSocket listener)
{
    closesocket(handleOf(listener)); // a blocked accept returns with an error
}

void socketCloseListener(TSocket)
{
    // closed by socketWakeListener
}

void socketConfigure(TSocket s, int sendTimeoutSeconds, int)
{
    DWORD ms = static_cast<DWORD>(sendTimeoutSeconds) * 1000;
    setsockopt(handleOf(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    BOOL one = TRUE;
    setsockopt(handleOf(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    setsockopt(handleOf(s), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
}

// A wait, then a receive: Winsock leaves a socket whose blocking receive timed out in an
// undefined state, so no SO_RCVTIMEO here.
long socketReceiveWithin(TSocket s, void* data, std::size_t size, int receiveTimeoutMs)
{
    WSAPOLLFD p;
    p.fd = handleOf(s);
    p.events = POLLRDNORM;
    p.revents = 0;
    if (WSAPoll(&p, 1, receiveTimeoutMs) <= 0) {
        return -1;
    }
    return ::recv(handleOf(s), static_cast<char*>(data), clampSize(size), 0);
}

long socketSend(TSocket s, const void* data, std::size_t size)
{
    return ::send(handleOf(s), static_cast<const char*>(data), clampSize(size), 0);
}

bool socketPeerGone(TSocket s)
{
    WSAPOLLFD p;
    p.fd = handleOf(s);
    p.events = POLLRDNORM;
    p.revents = 0;
    if (WSAPoll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    char c;
    return ::recv(handleOf(s), &c, 1, MSG_PEEK) == 0; // readable with nothing to read: closed
}

bool socketReadable(TSocket s, int timeoutMs)
{
    WSAPOLLFD p;
    p.fd = handleOf(s);
    p.events = POLLRDNORM;
    p.revents = 0;
    return WSAPoll(&p, 1, timeoutMs) != 0;
}

void socketShutdown(TSocket s)
{
    ::shutdown(handleOf(s), SD_BOTH);
}

void socketClose(TSocket s)
{
    closesocket(handleOf(s));
}

TSocket socketConnect(const CIpAddress& address, unsigned port, int timeoutMs)
{
    sockaddr_storage a;
    int size = socketAddress(address, port, a);
    SOCKET s = ::socket(a.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return NO_SOCKET;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), size);
    if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        WSAPOLLFD p;
        p.fd = s;
        p.events = POLLWRNORM;
        p.revents = 0;
        rc = (WSAPoll(&p, 1, timeoutMs) == 1 && (p.revents & (POLLERR | POLLHUP)) == 0) ? 0 : -1;
    }
    nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (rc != 0) {
        closesocket(s);
        return NO_SOCKET;
    }
    return static_cast<TSocket>(s);
}

} // namespace LbPmxLan
