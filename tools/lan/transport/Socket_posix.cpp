#include "tools/lan/transport/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace LbPmxLan {

namespace {
int fdOf(TSocket s)
{
    return static_cast<int>(s);
}

// The socket address of `address` and `port`; its length.
socklen_t socketAddress(const CIpAddress& address, unsigned port, sockaddr_storage& storage)
{
    std::memset(&storage, 0, sizeof storage);
    if (address.isIpv6()) {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&a.sin6_addr, address.bytes().data(), sizeof a.sin6_addr);
        return sizeof a;
    }
    sockaddr_in& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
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
    return true;
}

TSocket socketListen(const CIpAddress& address, unsigned port, unsigned& boundPort, std::string& error)
{
    sockaddr_storage a;
    socklen_t size = socketAddress(address, port, a);
    int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        (address.isIpv6() && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd, 16) != 0) {
        error = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return NO_SOCKET;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    addressOf(a, boundPort);
    return fd;
}

TSocket socketAccept(TSocket listener, CIpAddress& peer, bool& retry, std::string& shortage)
{
    sockaddr_storage a;
    socklen_t len = sizeof a;
    int fd = ::accept4(fdOf(listener), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    shortage.clear();
    if (fd < 0) {
        int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS)
            shortage = std::strerror(error);
        retry = !shortage.empty() || error == EINTR || error == ECONNABORTED;
        return NO_SOCKET;
    }
    unsigned port = 0;
    peer = addressOf(a, port);
    return fd;
}

void socketWakeListener(TSocket listener)
{
    ::shutdown(fdOf(listener), SHUT_RDWR); // a blocked accept returns with EINVAL
}

void socketCloseListener(TSocket listener)
{
    ::close(fdOf(listener));
}

void socketConfigure(TSocket s, int sendTimeoutSeconds, int receiveTimeoutMs)
{
    timeval tv = {sendTimeoutSeconds, 0};
    setsockopt(fdOf(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (receiveTimeoutMs >= 0) {
        timeval receive = {receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
        setsockopt(fdOf(s), SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    }
    int one = 1;
    setsockopt(fdOf(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fdOf(s), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

// A blocking receive bounded by SO_RCVTIMEO: one system call for a request instead of a poll and
// a receive. socketShutdown wakes it like any blocked read.
long socketReceiveWithin(TSocket s, void* data, std::size_t size, int)
{
    ssize_t n;
    do {
        n = ::recv(fdOf(s), data, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long socketSend(TSocket s, const void* data, std::size_t size)
{
    ssize_t n;
    do {
        n = ::send(fdOf(s), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool socketPeerGone(TSocket s)
{
    pollfd p = {fdOf(s), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool socketReadable(TSocket s, int timeoutMs)
{
    pollfd p = {fdOf(s), POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) { }
    return n != 0;
}

void socketShutdown(TSocket s)
{
    ::shutdown(fdOf(s), SHUT_RDWR);
}

void socketClose(TSocket s)
{
    ::close(fdOf(s));
}

TSocket socketConnect(const CIpAddress& address, unsigned port, int timeoutMs)
{
    sockaddr_storage a;
    socklen_t size = socketAddress(address, port, a);
    int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return NO_SOCKET;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), size);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        rc = (::poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            ? 0
            : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return NO_SOCKET;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace LbPmxLan
