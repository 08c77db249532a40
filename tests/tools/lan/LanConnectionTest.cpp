// A connection's reads over a loopback socket: what one receive brings beyond a read is kept,
// in order, for the reads after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tools/lan/transport/AllowList.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/transport/Net.h"

using namespace LbPmxLan;

namespace {

constexpr int CONNECT_TIMEOUT_MS = 10000;

// A literal's bytes, zeros included.
template <std::size_t N> std::string bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

// A connected pair: `m_nClient` sends, `m_pcServer` is the gateway's side.
struct CSocketPair {
    CSocketPair()
    {
        std::string error;
        unsigned port = 0;
        EXPECT_TRUE(socketStartup());
        m_nListener = socketListen(CIpAddress::ipv4(IPV4_LOOPBACK), 0, port, error);
        if (m_nListener == NO_SOCKET)
            return;
        m_nClient = socketConnect(CIpAddress::ipv4(IPV4_LOOPBACK), port, CONNECT_TIMEOUT_MS);
        CIpAddress peer;
        bool retry = false;
        std::string shortage;
        TSocket server = socketAccept(m_nListener, peer, retry, shortage);
        if (server != NO_SOCKET)
            m_pcServer.reset(new CConnection(server, peer, 10));
    }
    ~CSocketPair()
    {
        m_pcServer.reset();
        if (m_nClient != NO_SOCKET)
            socketClose(m_nClient);
        if (m_nListener != NO_SOCKET)
            socketCloseListener(m_nListener);
    }
    bool send(const std::string& text) { return socketSend(m_nClient, text.data(), text.size()) == long(text.size()); }
    std::string readExact(std::size_t size)
    {
        std::string text(size, '\0');
        return m_pcServer->readExact(&text[0], size) ? text : "(failed)";
    }

    TSocket m_nListener = NO_SOCKET;
    TSocket m_nClient = NO_SOCKET;
    std::unique_ptr<CConnection> m_pcServer;
};

TEST(LanConnection, WhatOneReceiveBringsBeyondAReadIsReadNextInOrder)
{
    CSocketPair pair;
    ASSERT_TRUE(pair.m_pcServer);
    // Two records and the start of a third in one send, as a pipelining client may send them.
    ASSERT_TRUE(pair.send(bytes("\x80\x00\x00\x03"
                                "abc"
                                "\x80\x00\x00\x02"
                                "de"
                                "tail")));
    EXPECT_EQ(bytes("\x80\x00\x00\x03"), pair.readExact(4));
    EXPECT_EQ("abc", pair.readExact(3));
    EXPECT_EQ(bytes("\x80\x00\x00\x02"), pair.readExact(4));
    EXPECT_EQ("de", pair.readExact(2));
    char some[64];
    ASSERT_EQ(4u, pair.m_pcServer->readSome(some, sizeof some)); // what is kept, without waiting
    EXPECT_EQ("tail", std::string(some, 4));

    // A read larger than what is kept: the kept bytes first, then the socket's.
    std::string large;
    for (std::size_t i = 0; i < 3 * CConnection::READ_AHEAD; ++i)
        large += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(pair.send(large));
    EXPECT_EQ(large.substr(0, 5), pair.readExact(5));
    EXPECT_EQ(large.substr(5), pair.readExact(large.size() - 5));

    socketClose(pair.m_nClient);
    pair.m_nClient = NO_SOCKET;
    EXPECT_EQ("(failed)", pair.readExact(1)); // the peer closed
}

// What a listener on 127.0.0.1 and ::1 (one port) answers a client of `address`: the peer
// address the listener saw, or "(refused)" when it closed the connection without a word (which
// Winsock may report as a connection that failed).
std::string answerTo(const CIpAddress& address, unsigned port)
{
    TSocket client = socketConnect(address, port, CONNECT_TIMEOUT_MS);
    if (client == NO_SOCKET)
        return "(refused)";
    socketConfigure(client, 10, CONNECT_TIMEOUT_MS);
    std::string answer;
    char buffer[64];
    long n;
    while ((n = socketReceiveWithin(client, buffer, sizeof buffer, CONNECT_TIMEOUT_MS)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    socketClose(client);
    return answer.empty() ? "(refused)" : answer;
}

TEST(LanListener, ServesEveryBoundAddressAndAdmitsByTheAllowList)
{
    ASSERT_TRUE(socketStartup());
    const char* const path = "lan_listener_test.log"; // in the test's working folder
    std::remove(path);
    CIpAddress v4 = CIpAddress::ipv4(IPV4_LOOPBACK);
    CIpAddress v6;
    ASSERT_TRUE(CIpAddress::parse("::1", v6));
    auto tellPeer = [](CConnection& c) {
        std::string text = c.peerText() + "\n";
        c.writeAll(text.data(), text.size());
    };
    struct CCase {
        const char* m_szAllow;
        const char* m_szIpv6Answer;
        const char* m_szIpv4Answer;
    };
    {
        CLanLog log;
        ASSERT_TRUE(log.open(path));
        for (const CCase& c : {CCase{"", "::1\n", "127.0.0.1\n"}, CCase{"::1", "::1\n", "(refused)"},
                               CCase{"127.0.0.1", "(refused)", "127.0.0.1\n"}}) {
            CAllowList allow;
            ASSERT_TRUE(allow.add(c.m_szAllow));
            CListener listener("test", log, allow, 10);
            ASSERT_TRUE(listener.start({v4, v6}, 0, tellPeer));
            EXPECT_EQ(c.m_szIpv6Answer, answerTo(v6, listener.port())) << c.m_szAllow;
            EXPECT_EQ(c.m_szIpv4Answer, answerTo(v4, listener.port())) << c.m_szAllow;
            listener.stop();
        }
    }
    // Refused by the listener (not for want of one): each refusal is logged, by its address.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(path);
    EXPECT_NE(std::string::npos, text.find("test: refused 127.0.0.1 (not in the allow-list)")) << text;
    EXPECT_NE(std::string::npos, text.find("test: refused ::1 (not in the allow-list)")) << text;
}

} // namespace
