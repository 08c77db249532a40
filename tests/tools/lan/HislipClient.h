// Test support: a small HiSLIP client of the tests' own (its framing written here from the
// protocol, not taken from the server), and a gateway in the test process serving the simulated
// sensors (inst0 is 100000, inst1 is 100001) over HiSLIP on a free loopback port.
#ifndef LBTESTS_LAN_HISLIPCLIENT_H
#define LBTESTS_LAN_HISLIPCLIENT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/lan/core/Config.h"
#include "tools/lan/core/Gateway.h"
#include "tools/lan/hislip/HislipServer.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/transport/Socket.h"

namespace LbLanTest {

using namespace LbPmxLan;

constexpr int WAIT_MS = 10000; // every wait of a test for the gateway is bounded by this

// Message types and codes as a client knows them.
enum : std::uint8_t {
    T_INITIALIZE = 0,
    T_INITIALIZE_RESPONSE = 1,
    T_FATAL = 2,
    T_ERROR = 3,
    T_LOCK = 4,
    T_LOCK_RESPONSE = 5,
    T_DATA = 6,
    T_DATA_END = 7,
    T_CLEAR_COMPLETE = 8,
    T_CLEAR_ACK = 9,
    T_REMOTE_LOCAL = 10,
    T_REMOTE_LOCAL_RESPONSE = 11,
    T_TRIGGER = 12,
    T_INTERRUPTED = 13,
    T_ASYNC_INTERRUPTED = 14,
    T_MAX_SIZE = 15,
    T_MAX_SIZE_RESPONSE = 16,
    T_ASYNC_INITIALIZE = 17,
    T_ASYNC_INITIALIZE_RESPONSE = 18,
    T_ASYNC_CLEAR = 19,
    T_SERVICE_REQUEST = 20,
    T_STATUS_QUERY = 21,
    T_STATUS_RESPONSE = 22,
    T_ASYNC_CLEAR_ACK = 23,
    T_LOCK_INFO = 24,
    T_LOCK_INFO_RESPONSE = 25
};
constexpr std::uint32_t FIRST_ID = 0xFFFFFF00u;
constexpr std::uint8_t MAV = 0x10;

struct CMsg {
    int m_nType = -1; // -1: the channel closed or stayed silent
    std::uint8_t m_nControl = 0;
    std::uint32_t m_nParameter = 0;
    std::string m_strPayload;
};

inline std::string frame(std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                         const std::string& payload = std::string(), std::uint64_t length = ~0ull)
{
    if (length == ~0ull)
        length = payload.size();
    std::string out = "HS";
    out += static_cast<char>(type);
    out += static_cast<char>(control);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(parameter >> shift);
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>(length >> shift);
    return out + payload;
}

// One channel: a TCP connection to the server.
class CChannel {
public:
    explicit CChannel(unsigned port, const CIpAddress& address = CIpAddress::ipv4(IPV4_LOOPBACK))
        : m_nSocket(socketConnect(address, port, WAIT_MS))
    {
        if (m_nSocket != NO_SOCKET)
            socketConfigure(m_nSocket, 10, WAIT_MS);
    }
    ~CChannel() { close(); }
    bool ok() const { return m_nSocket != NO_SOCKET; }
    void close()
    {
        if (m_nSocket != NO_SOCKET)
            socketClose(m_nSocket);
        m_nSocket = NO_SOCKET;
    }
    bool sendRaw(const std::string& bytes)
    {
        return socketSend(m_nSocket, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    }
    bool send(std::uint8_t type, std::uint8_t control, std::uint32_t parameter, const std::string& payload = "")
    {
        return sendRaw(frame(type, control, parameter, payload));
    }
    bool readExact(char* data, std::size_t size, int timeoutMs)
    {
        while (size > 0) {
            long n = socketReceiveWithin(m_nSocket, data, size, timeoutMs);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // The next message (type -1 when the channel closed or nothing came within timeoutMs).
    CMsg receive(int timeoutMs = WAIT_MS)
    {
        CMsg m;
        unsigned char h[16];
        if (m_nSocket == NO_SOCKET || !readExact(reinterpret_cast<char*>(h), sizeof h, timeoutMs) || h[0] != 'H' ||
            h[1] != 'S')
            return m;
        std::uint64_t length = 0;
        for (int i = 8; i < 16; ++i)
            length = (length << 8) | h[i];
        m.m_strPayload.resize(static_cast<std::size_t>(length));
        if (length > 0 && !readExact(&m.m_strPayload[0], m.m_strPayload.size(), timeoutMs))
            return CMsg();
        m.m_nType = h[2];
        m.m_nControl = h[3];
        m.m_nParameter = (std::uint32_t(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7];
        return m;
    }
    // True when the server closed the channel (within WAIT_MS), whatever it sent before.
    bool closedByServer()
    {
        char skipped[256];
        for (int i = 0; i < 1000; ++i) {
            long n = socketReceiveWithin(m_nSocket, skipped, sizeof skipped, WAIT_MS);
            if (n == 0)
                return true;
            if (n < 0)
                return socketPeerGone(m_nSocket); // reset, not silent
        }
        return false;
    }
    TSocket m_nSocket;
};

// A session: both channels, initialised.
class CClient {
public:
    CClient(unsigned port, const std::string& subAddress = "hislip0", std::uint32_t version = 0x0100,
            const CIpAddress& address = CIpAddress::ipv4(IPV4_LOOPBACK))
        : m_cSync(port, address), m_cAsync(port, address)
    {
        if (!m_cSync.ok() || !m_cAsync.ok())
            return;
        m_cSync.send(T_INITIALIZE, 0, (version << 16) | ('T' << 8) | 'C', subAddress);
        m_cInit = m_cSync.receive();
        if (m_cInit.m_nType != T_INITIALIZE_RESPONSE)
            return;
        m_nSession = static_cast<std::uint16_t>(m_cInit.m_nParameter & 0xFFFF);
        m_cAsync.send(T_ASYNC_INITIALIZE, 0, m_nSession);
        m_cAsyncInit = m_cAsync.receive();
    }
    bool ok() const { return m_cAsyncInit.m_nType == T_ASYNC_INITIALIZE_RESPONSE; }
    // Sends `command` as one DataEnd with the next message id.
    std::uint32_t write(const std::string& command, std::uint8_t control = 0)
    {
        std::uint32_t id = m_nNextId;
        m_nNextId += 2;
        m_cSync.send(T_DATA_END, control, id, command);
        return id;
    }
    // The reply's messages joined; `id` gets the id they carry (all the same, else a failure).
    std::string read(std::uint32_t* id = nullptr, unsigned* pieces = nullptr)
    {
        std::string reply;
        unsigned count = 0;
        for (;;) {
            CMsg m = m_cSync.receive();
            if (m.m_nType != T_DATA && m.m_nType != T_DATA_END)
                return "(got type " + std::to_string(m.m_nType) + ")";
            if (count > 0 && id != nullptr) {
                EXPECT_EQ(*id, m.m_nParameter);
            }
            if (id != nullptr)
                *id = m.m_nParameter;
            ++count;
            reply += m.m_strPayload;
            if (m.m_nType == T_DATA_END)
                break;
        }
        if (pieces != nullptr)
            *pieces = count;
        return reply;
    }
    std::string query(const std::string& command)
    {
        write(command);
        return read();
    }
    CMsg async(std::uint8_t type, std::uint8_t control, std::uint32_t parameter, const std::string& payload = "")
    {
        m_cAsync.send(type, control, parameter, payload);
        return receiveAsync();
    }
    // The next message of the asynchronous channel but service requests, which any test's
    // change of a sensor's state may send to every session of it.
    CMsg receiveAsync()
    {
        CMsg m;
        do
            m = m_cAsync.receive();
        while (m.m_nType == T_SERVICE_REQUEST);
        return m;
    }
    std::uint8_t status(std::uint8_t control = 0) { return async(T_STATUS_QUERY, control, 0).m_nControl; }

    CChannel m_cSync;
    CChannel m_cAsync;
    CMsg m_cInit;
    CMsg m_cAsyncInit;
    std::uint16_t m_nSession = 0;
    std::uint32_t m_nNextId = FIRST_ID;
};

// The gateway's core and its HiSLIP server in this process.
class CHislipGateway {
public:
    explicit CHislipGateway(const CHislipOptions& options = CHislipOptions(), unsigned maxLinks = 16,
                            unsigned idleSeconds = 600,
                            const std::vector<CIpAddress>& bind = {CIpAddress::ipv4(IPV4_LOOPBACK)})
    {
        m_cConfig.m_nIdleSeconds = idleSeconds;
        m_cConfig.m_vecBind = bind;
#if defined(_WIN32)
        _putenv_s("LBVISA_PASSPORTS", "LbViPmx64.dll");
#else
        setenv("LBVISA_PASSPORTS", "LbViPmx64.so", 1);
#endif
        socketStartup();
        m_cLog.open("stderr");
        m_pcGateway.reset(new CGateway(m_cLog, maxLinks));
        if (!m_pcGateway->start())
            return;
        m_pcServer.reset(new CHislipServer(*m_pcGateway, m_cConfig, m_cLog, options));
        if (!m_pcServer->start(0))
            m_pcServer.reset();
    }
    ~CHislipGateway()
    {
        m_pcServer.reset();
        m_pcGateway.reset();
    }
    bool ok() const
    {
        return m_pcServer != nullptr;
    }
    unsigned port() const
    {
        return m_pcServer->port();
    }

    CLanLog m_cLog;
    CLanConfig m_cConfig;
    std::unique_ptr<CGateway> m_pcGateway;
    std::unique_ptr<CHislipServer> m_pcServer;
};

} // namespace LbLanTest

#endif
