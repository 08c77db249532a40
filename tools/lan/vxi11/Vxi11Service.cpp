#include "tools/lan/vxi11/Vxi11Service.h"

#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/core/Gateway.h"
#include "tools/lan/transport/Counters.h"
#include "tools/lan/vxi11/Vxi11Rpc.h"

namespace LbPmxLan {

namespace {

constexpr int SRQ_CONNECT_TIMEOUT_MS = 2000;
// How long the check whether a registered VXI-11 server still runs waits for its answer.
constexpr int PROBE_CONNECT_TIMEOUT_MS = 2000;
// The most a connection keeps of its record and reply buffers between calls.
constexpr std::size_t KEPT_BUFFER = 65536;

std::atomic<std::uint32_t> s_nNextXid{1};
// Link ids alive in any connection (the abort channel may name any of them).
CLinkIds s_cLinkIds;

// Where a client's interrupt channel (its DEVICE_INTR server) listens.
struct CInterruptChannel {
    CIpAddress m_cAddress;
    unsigned m_nPort = 0;
    CLogBudget m_cUnreachable; // its failures, logged within a budget
};

// One core-channel connection and its links.
class CCoreConnection : public CIVxi11Device {
public:
    CCoreConnection(CGateway& gateway, CConnection& connection, unsigned short abortPort)
        : m_cGateway(gateway), m_cConnection(connection), m_nAbortPort(abortPort)
    {
    }
    // The connection ended (closed, vanished or idle): its links go with it.
    ~CCoreConnection() override
    {
        for (auto& link : m_mapLinks) {
            logClosed(link.first, *link.second, ", its connection ended");
            s_cLinkIds.release(link.first);
        }
    }

    void createLink(const Create_LinkParms& parms, Create_LinkResp& resp) override
    {
        long error = VXI11_OK;
        std::unique_ptr<CLink> link = m_cGateway.open(parms.device ? parms.device : "", error);
        if (link)
            link->setGone([this] { return m_cConnection.peerGone(); });
        if (link && parms.lockDevice) {
            error = link->lock(parms.lock_timeout, true);
            if (error != VXI11_OK)
                link.reset();
        }
        resp.error = error;
        if (!link)
            return;
        long lid = s_cLinkIds.take();
        if (lid == 0) {
            resp.error = VXI11_OUT_OF_RESOURCES;
            return;
        }
        m_cGateway.log().line("link %ld: %s opened inst%u (%s)", lid, m_cConnection.peerText().c_str(),
                              link->sensor().m_nIndex, link->sensor().m_strSerial.c_str());
        m_mapLinks[lid] = std::move(link);
        resp.lid = lid;
        resp.abortPort = m_nAbortPort;
        resp.maxRecvSize = VXI11_MAX_RECV;
    }
    // A piece without END is kept until the piece that ends the message: the one with END, or
    // one ending in a line feed (a program message terminator of its own, so that a client that
    // sends a long message in one call without END is served), or a read.
    long write(const Device_WriteParms& p, unsigned long& size) override
    {
        CLink* link = find(p.lid);
        if (!link)
            return VXI11_INVALID_LINK;
        const char* data = p.data.data_val;
        std::size_t length = p.data.data_len;
        bool ends = (p.flags & VXI11_FLAG_END) != 0 || (length > 0 && data[length - 1] == '\n');
        auto kept = m_mapPending.find(p.lid);
        if (length == 0 && kept == m_mapPending.end()) {
            size = 0;
            return VXI11_OK; // END alone, after a message that a line feed ended: nothing to send
        }
        // A whole message in one call, the usual case, goes out as it came, without a copy.
        if (kept == m_mapPending.end() && ends)
            return link->write(data, length, p.io_timeout, p.lock_timeout, (p.flags & VXI11_FLAG_WAITLOCK) != 0, size);
        std::string& pending = kept != m_mapPending.end() ? kept->second : m_mapPending[p.lid];
        if (length > VXI11_MAX_RECV - pending.size()) {
            m_mapPending.erase(p.lid);
            return VXI11_OUT_OF_RESOURCES; // a message larger than any record
        }
        pending.append(data, length);
        size = length;
        if (!ends)
            return VXI11_OK;
        std::string message;
        message.swap(pending);
        m_mapPending.erase(p.lid);
        unsigned long written = 0;
        long error = link->write(message.data(), message.size(), p.io_timeout, p.lock_timeout,
                                 (p.flags & VXI11_FLAG_WAITLOCK) != 0, written);
        // What this call added to the message counts as written once the whole message was.
        size = std::min<unsigned long>(length, written - std::min<unsigned long>(written, message.size() - length));
        return error;
    }
    long read(const Device_ReadParms& p, std::string& data, long& reason) override
    {
        CLink* link = find(p.lid);
        if (!link)
            return VXI11_INVALID_LINK;
        long error = flush(p.lid, *link, p.io_timeout, p.lock_timeout, (p.flags & VXI11_FLAG_WAITLOCK) != 0);
        if (error != VXI11_OK)
            return error;
        int term = (p.flags & VXI11_FLAG_TERMCHRSET) ? static_cast<unsigned char>(p.termChar) : -1;
        std::size_t max = std::min<std::size_t>(p.requestSize, VXI11_MAX_RECV);
        return link->read(
            max, p.io_timeout, p.lock_timeout, (p.flags & VXI11_FLAG_WAITLOCK) != 0, term,
            [this] { return m_cConnection.peerGone(); }, data, reason);
    }
    long readStb(const Device_GenericParms& p, unsigned char& stb) override
    {
        CLink* link = find(p.lid);
        return link ? link->readStb(p.io_timeout, p.lock_timeout, (p.flags & VXI11_FLAG_WAITLOCK) != 0, stb)
                    : VXI11_INVALID_LINK;
    }
    long trigger(const Device_GenericParms& p) override
    {
        CLink* link = find(p.lid);
        return link ? link->trigger(p.io_timeout, p.lock_timeout, (p.flags & VXI11_FLAG_WAITLOCK) != 0)
                    : VXI11_INVALID_LINK;
    }
    long clear(const Device_GenericParms& p) override
    {
        m_mapPending.erase(p.lid);
        CLink* link = find(p.lid);
        return link ? link->clear(p.io_timeout, p.lock_timeout, (p.flags & VXI11_FLAG_WAITLOCK) != 0)
                    : VXI11_INVALID_LINK;
    }
    long lock(const Device_LockParms& p) override
    {
        CLink* link = find(p.lid);
        return link ? link->lock(p.lock_timeout, (p.flags & VXI11_FLAG_WAITLOCK) != 0) : VXI11_INVALID_LINK;
    }
    long unlock(Device_Link lid) override
    {
        CLink* link = find(lid);
        return link ? link->unlock() : VXI11_INVALID_LINK;
    }
    long enableSrq(const Device_EnableSrqParms& p) override
    {
        CLink* link = find(p.lid);
        if (!link)
            return VXI11_INVALID_LINK;
        if (!p.enable)
            return link->enableSrq(false, nullptr);
        std::string handle(p.handle.handle_val, p.handle.handle_len);
        std::shared_ptr<CInterruptChannel> channel = m_pcInterrupt;
        CLanLog& log = m_cGateway.log();
        return link->enableSrq(true, [channel, handle, &log] {
            std::vector<std::uint8_t> call;
            if (!channel || !encodeSrqCall(s_nNextXid++, handle, call))
                return;
            TSocket socket = socketConnect(channel->m_cAddress, channel->m_nPort, SRQ_CONNECT_TIMEOUT_MS);
            if (socket == NO_SOCKET) {
                log.limited(channel->m_cUnreachable, "service request: interrupt channel %s:%u unreachable",
                            channel->m_cAddress.text().c_str(), channel->m_nPort);
                return;
            }
            CConnection(socket, channel->m_cAddress, 1).writeAll(call.data(), call.size());
        });
    }
    long destroyLink(Device_Link lid) override
    {
        auto it = m_mapLinks.find(lid);
        if (it == m_mapLinks.end())
            return VXI11_INVALID_LINK;
        logClosed(lid, *it->second, "");
        m_mapLinks.erase(it);
        m_mapPending.erase(lid);
        s_cLinkIds.release(lid);
        return VXI11_OK;
    }
    long createIntrChan(const Device_RemoteFunc& p) override
    {
        if (m_pcInterrupt)
            return VXI11_CHANNEL_EXISTS;
        if (p.progFamily != DEVICE_TCP || p.progNum != DEVICE_INTR || p.progVers != DEVICE_INTR_VERSION) {
            return VXI11_PARAMETER;
        }
        // Service requests go back to the client that asked for them: no client can make the
        // gateway connect to another host, one outside the allow-list included. The call names
        // an IPv4 address only, so a client connected over IPv6 (not a mapped IPv4 one) is
        // refused alike: it cannot name its own address.
        const CIpAddress host = CIpAddress::ipv4(static_cast<std::uint32_t>(p.hostAddr));
        if (host != m_cConnection.peer()) {
            return VXI11_PARAMETER;
        }
        m_pcInterrupt = std::make_shared<CInterruptChannel>();
        m_pcInterrupt->m_cAddress = host;
        m_pcInterrupt->m_nPort = p.hostPort;
        return VXI11_OK;
    }
    long destroyIntrChan() override
    {
        if (!m_pcInterrupt)
            return VXI11_NO_CHANNEL;
        m_pcInterrupt.reset();
        return VXI11_OK;
    }
    long abort(Device_Link) override { return VXI11_NOT_SUPPORTED; }

private:
    void logClosed(long lid, const CLink& link, const char* why)
    {
        m_cGateway.log().line("link %ld: %s closed inst%u%s", lid, m_cConnection.peerText().c_str(),
                              link.sensor().m_nIndex, why);
    }
    // Sends what a link wrote of a message without ending it.
    long flush(long lid, CLink& link, unsigned long ioTimeout, unsigned long lockTimeout, bool waitLock)
    {
        auto it = m_mapPending.find(lid);
        if (it == m_mapPending.end())
            return VXI11_OK;
        std::string message;
        message.swap(it->second);
        m_mapPending.erase(it);
        unsigned long written = 0;
        return link.write(message.data(), message.size(), ioTimeout, lockTimeout, waitLock, written);
    }
    CLink* find(long lid)
    {
        auto it = m_mapLinks.find(lid);
        return it == m_mapLinks.end() ? nullptr : it->second.get();
    }

    CGateway& m_cGateway;
    CConnection& m_cConnection;
    unsigned short m_nAbortPort;
    std::map<long, std::unique_ptr<CLink>> m_mapLinks;
    std::map<long, std::string> m_mapPending; // per link: a message written in part, without END
    std::shared_ptr<CInterruptChannel> m_pcInterrupt;
};

// The abort channel: links of any connection may be named. The gateway cannot interrupt a
// VISA operation in progress (reads end at their own time-out), so a known link answers that
// nothing was aborted with success and an unknown one is an invalid link.
class CAbortConnection : public CIVxi11Device {
public:
    void createLink(const Create_LinkParms&, Create_LinkResp& r) override { r.error = VXI11_NOT_SUPPORTED; }
    long write(const Device_WriteParms&, unsigned long&) override { return VXI11_NOT_SUPPORTED; }
    long read(const Device_ReadParms&, std::string&, long&) override { return VXI11_NOT_SUPPORTED; }
    long readStb(const Device_GenericParms&, unsigned char&) override { return VXI11_NOT_SUPPORTED; }
    long trigger(const Device_GenericParms&) override { return VXI11_NOT_SUPPORTED; }
    long clear(const Device_GenericParms&) override { return VXI11_NOT_SUPPORTED; }
    long lock(const Device_LockParms&) override { return VXI11_NOT_SUPPORTED; }
    long unlock(Device_Link) override { return VXI11_NOT_SUPPORTED; }
    long enableSrq(const Device_EnableSrqParms&) override { return VXI11_NOT_SUPPORTED; }
    long destroyLink(Device_Link) override { return VXI11_NOT_SUPPORTED; }
    long createIntrChan(const Device_RemoteFunc&) override { return VXI11_NOT_SUPPORTED; }
    long destroyIntrChan() override { return VXI11_NOT_SUPPORTED; }
    long abort(Device_Link lid) override { return s_cLinkIds.alive(lid) ? VXI11_OK : VXI11_INVALID_LINK; }
};

// Serves records until the client leaves or sends something malformed.
void serve(EVxi11Channel channel, CConnection& connection, CIVxi11Device& device, CLanLog& log)
{
    std::vector<std::uint8_t> record;
    std::vector<std::uint8_t> reply;
    auto readExact = [&](void* p, std::size_t n) { return connection.readExact(p, n); };
    while (readRpcRecord(readExact, RPC_MAX_RECORD, record)) {
        CRequestTimer timer(EProtocol::Vxi11); // until the reply is ready
        bool ok = dispatchVxi11(channel, record, device, reply);
        timer.done();
        if (!reply.empty() && !connection.writeAll(reply.data(), reply.size()))
            return;
        if (!ok) {
            log.line("%s: malformed RPC input, connection closed", connection.peerText().c_str());
            return;
        }
        // A large record or reply leaves no large buffer behind for an idle connection.
        if (record.capacity() > KEPT_BUFFER)
            std::vector<std::uint8_t>().swap(record);
        if (reply.capacity() > KEPT_BUFFER)
            std::vector<std::uint8_t>().swap(reply);
    }
}

// The rpcbind network id of IPv6 TCP, under which IPv6 clients look the core channel up.
const char* const NETID_TCP6 = "tcp6";

// Registers (or, with `address` null, unregisters) the core channel's IPv6 address with rpcbind
// (pmap_set and pmap_unset know IPv4 only). rpcbind keeps one address per network id: the first
// bound IPv6 one.
bool setIpv6Registration(const CIpAddress* address, unsigned port)
{
    netconfig* tcp6 = getnetconfigent(NETID_TCP6);
    if (!tcp6)
        return false;
    bool ok;
    if (address) {
        sockaddr_in6 a;
        std::memset(&a, 0, sizeof a);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&a.sin6_addr, address->bytes().data(), sizeof a.sin6_addr);
        netbuf where;
        where.buf = &a;
        where.len = where.maxlen = sizeof a;
        ok = rpcb_set(DEVICE_CORE, DEVICE_CORE_VERSION, tcp6, &where) != 0;
    } else {
        ok = rpcb_unset(DEVICE_CORE, DEVICE_CORE_VERSION, tcp6) != 0;
    }
    freenetconfigent(tcp6);
    return ok;
}

const CIpAddress* firstIpv6(const std::vector<CIpAddress>& addresses)
{
    for (const CIpAddress& address : addresses) {
        if (address.isIpv6())
            return &address;
    }
    return nullptr;
}

} // namespace

CVxi11Service::CVxi11Service(CGateway& gateway, const CLanConfig& config, CLanLog& log)
    : m_cGateway(gateway), m_cConfig(config), m_cLog(log),
      m_cCore("vxi11", log, config.m_cAllow, config.m_nIdleSeconds),
      m_cAbort("vxi11-abort", log, config.m_cAllow, config.m_nIdleSeconds)
{
}

CVxi11Service::~CVxi11Service()
{
    stop();
}

bool CVxi11Service::start()
{
    CLanLog& log = m_cLog;
    if (m_cConfig.m_bRegister) {
        unsigned port = registeredPort();
        // That server may listen on either loopback address (a gateway bound to ::1 alone).
        CIpAddress ipv6Loopback;
        CIpAddress::parse("::1", ipv6Loopback);
        for (const CIpAddress& loopback : {CIpAddress::ipv4(IPV4_LOOPBACK), ipv6Loopback}) {
            TSocket probe = port != 0 ? socketConnect(loopback, port, PROBE_CONNECT_TIMEOUT_MS) : NO_SOCKET;
            if (probe != NO_SOCKET) {
                socketClose(probe);
                m_cLog.line("another VXI-11 server is registered with rpcbind on port %u and running; not starting",
                            port);
                return false;
            }
        }
    }
    if (!m_cAbort.start(m_cConfig.m_vecBind, 0, [&log](CConnection& c) {
            CAbortConnection device;
            serve(EVxi11Channel::Abort, c, device, log);
        })) {
        return false;
    }
    unsigned short abortPort = static_cast<unsigned short>(m_cAbort.port());
    CGateway& gateway = m_cGateway;
    m_cCore.setProtocol(EProtocol::Vxi11);
    if (!m_cCore.start(m_cConfig.m_vecBind, m_cConfig.m_nVxi11Port, [&gateway, &log, abortPort](CConnection& c) {
            CCoreConnection device(gateway, c, abortPort);
            serve(EVxi11Channel::Core, c, device, log);
        })) {
        return false;
    }
    m_cLog.line("VXI-11 core channel on %s, abort channel on port %u",
                endpointsText(m_cConfig.m_vecBind, m_cCore.port()).c_str(), abortPort);
    return true;
}

bool CVxi11Service::publish()
{
    if (!m_cConfig.m_bRegister)
        return true;
    // What is registered now answers nobody (checked at start): a gateway that died left it.
    pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
    setIpv6Registration(nullptr, 0);
    m_bRegistered =
        pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, static_cast<unsigned short>(m_cCore.port())) != 0;
    if (!m_bRegistered) {
        m_cLog.line("cannot register with rpcbind (is it running?): not serving; --no-register serves VXI-11 "
                    "without it, --no-vxi11 raw sockets only");
    }
    const CIpAddress* ipv6 = firstIpv6(m_cConfig.m_vecBind);
    if (m_bRegistered && ipv6 && !setIpv6Registration(ipv6, m_cCore.port())) {
        // The IPv4 registration stands: IPv6 clients that look the port up find none.
        m_cLog.line("cannot register the core channel's IPv6 address with rpcbind: IPv6 clients need its port "
                    "(--vxi11-port)");
    }
    return m_bRegistered;
}

unsigned CVxi11Service::registeredPort()
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(IPV4_LOOPBACK);
    return pmap_getport(&address, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP);
}

void CVxi11Service::stop()
{
    // Another gateway may have replaced a registration that looked stale to it; that one stays.
    if (m_bRegistered && registeredPort() == m_cCore.port()) {
        pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
        if (firstIpv6(m_cConfig.m_vecBind))
            setIpv6Registration(nullptr, 0);
    }
    m_bRegistered = false;
    m_cCore.stop();
    m_cAbort.stop();
}

} // namespace LbPmxLan
