// Client and bind addresses, IPv4 and IPv6: their texts, the allow-list's networks and the
// bind setting, without sockets.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/AllowList.h"
#include "tools/lan/transport/IpAddress.h"

using namespace LbPmxLan;

namespace {

CIpAddress ip(const char* text)
{
    CIpAddress address;
    EXPECT_TRUE(CIpAddress::parse(text, address)) << text;
    return address;
}

TEST(LanAddress, ParsesAndPrintsTheUsualTexts)
{
    EXPECT_FALSE(ip("192.0.2.1").isIpv6());
    EXPECT_EQ(0xC0000201u, ip("192.0.2.1").ipv4Value());
    EXPECT_EQ("192.0.2.1", ip("192.0.2.1").text());
    EXPECT_EQ("192.0.2.1", ip("192.0.2.1").urlHost());
    EXPECT_EQ("192.0.2.1", CIpAddress::ipv4(0xC0000201u).text());
    EXPECT_TRUE(ip("::1").isIpv6());
    EXPECT_EQ("::1", ip("::1").text());
    EXPECT_EQ("[::1]", ip("::1").urlHost());
    EXPECT_EQ(0u, ip("::1").ipv4Value());
    EXPECT_EQ("2001:db8::1", ip("2001:DB8:0:0::0:1").text()); // the shortest lower-case form
    EXPECT_EQ("fd00::", ip("fd00::").text());
    EXPECT_EQ("0.0.0.0", CIpAddress().text());

    EXPECT_TRUE(ip("0.0.0.0").isUnspecified());
    EXPECT_TRUE(ip("::").isUnspecified());
    EXPECT_NE(ip("0.0.0.0"), ip("::"));
    EXPECT_FALSE(ip("0.0.0.1").isUnspecified());
    EXPECT_TRUE(ip("127.0.0.1").isLoopback());
    EXPECT_TRUE(ip("127.255.0.9").isLoopback());
    EXPECT_TRUE(ip("::1").isLoopback());
    EXPECT_FALSE(ip("::2").isLoopback());
    EXPECT_FALSE(ip("128.0.0.1").isLoopback());

    for (const char* bad : {"", "1.2.3", "256.1.1.1", "1.2.3.4.5", " 1.2.3.4", "1.2.3.4:80", "[::1]", "::1%lo",
                            "fe80::1::2", "::g", "localhost", "1.2.3.4/8"}) {
        CIpAddress address = ip("192.0.2.9");
        EXPECT_FALSE(CIpAddress::parse(bad, address)) << bad;
        EXPECT_EQ("192.0.2.9", address.text()) << bad; // left as it was
    }

    EXPECT_EQ("[::1]", urlHostText("::1"));
    EXPECT_EQ("[::1]", urlHostText("[::1]"));
    EXPECT_EQ("host.local", urlHostText("host.local"));
    EXPECT_EQ("127.0.0.1:80, [::1]:80", endpointsText({ip("127.0.0.1"), ip("::1")}, 80));
}

TEST(LanAddress, MappedIpv4IsTheIpv4AddressItMaps)
{
    const CIpAddress mapped = ip("::ffff:192.0.2.1");
    EXPECT_FALSE(mapped.isIpv6());
    EXPECT_EQ(ip("192.0.2.1"), mapped);
    EXPECT_EQ("192.0.2.1", mapped.text());
    EXPECT_EQ("192.0.2.1", mapped.urlHost());
    const std::uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    EXPECT_EQ(ip("127.0.0.1"), CIpAddress::ipv6(bytes));
    EXPECT_TRUE(CIpAddress::ipv6(bytes).isLoopback());
    // Not mapped: the IPv4-compatible form and other prefixes stay IPv6.
    EXPECT_TRUE(ip("::127.0.0.1").isIpv6());
    EXPECT_TRUE(ip("::fffe:7f00:1").isIpv6());

    // One key per client, whichever family it came in on.
    std::map<CIpAddress, int> count;
    ++count[ip("127.0.0.1")];
    ++count[CIpAddress::ipv6(bytes)];
    ++count[ip("::1")];
    ++count[ip("::127.0.0.1")];
    EXPECT_EQ(3u, count.size());
    EXPECT_EQ(2, count[ip("127.0.0.1")]);
}

TEST(LanAllowList, MatchesIpv4AndIpv6NetworksOfEveryPrefix)
{
    CAllowList list;
    ASSERT_TRUE(list.add("::1"));
    EXPECT_TRUE(list.allows(ip("::1")));
    EXPECT_FALSE(list.allows(ip("127.0.0.1")));
    EXPECT_FALSE(list.allows(ip("::2")));

    CAllowList mixed;
    ASSERT_TRUE(mixed.add("10.0.0.0/8, fd00::/8 192.168.1.128/25,2001:db8:8000::/33"));
    EXPECT_TRUE(mixed.allows(ip("10.255.0.1")));
    EXPECT_TRUE(mixed.allows(ip("::ffff:10.1.2.3"))); // a mapped client is its IPv4 address
    EXPECT_FALSE(mixed.allows(ip("11.0.0.1")));
    EXPECT_TRUE(mixed.allows(ip("fd12:3456::5")));
    EXPECT_FALSE(mixed.allows(ip("fe80::1")));
    EXPECT_TRUE(mixed.allows(ip("192.168.1.200")));
    EXPECT_FALSE(mixed.allows(ip("192.168.1.127")));
    EXPECT_TRUE(mixed.allows(ip("2001:db8:8000::1")));
    EXPECT_TRUE(mixed.allows(ip("2001:db8:ffff::1")));
    EXPECT_FALSE(mixed.allows(ip("2001:db8:7fff::1")));
    EXPECT_FALSE(mixed.allows(ip("::ffff:11.0.0.1")));

    // Prefix 0: every address of that family, none of the other.
    CAllowList allIpv6;
    ASSERT_TRUE(allIpv6.add("::/0"));
    EXPECT_TRUE(allIpv6.allows(ip("2001:db8::1")));
    EXPECT_TRUE(allIpv6.allows(ip("::")));
    EXPECT_FALSE(allIpv6.allows(ip("192.0.2.1")));
    CAllowList allIpv4;
    ASSERT_TRUE(allIpv4.add("0.0.0.0/0"));
    EXPECT_TRUE(allIpv4.allows(ip("192.0.2.1")));
    EXPECT_FALSE(allIpv4.allows(ip("::1")));

    // Prefix 128 (and 32): that one address. A mapped network is the IPv4 network it maps.
    CAllowList exact;
    ASSERT_TRUE(exact.add("2001:db8::7/128 192.0.2.7/32 ::ffff:10.0.0.0/104"));
    EXPECT_TRUE(exact.allows(ip("2001:db8::7")));
    EXPECT_FALSE(exact.allows(ip("2001:db8::6")));
    EXPECT_TRUE(exact.allows(ip("192.0.2.7")));
    EXPECT_FALSE(exact.allows(ip("192.0.2.8")));
    EXPECT_TRUE(exact.allows(ip("10.9.8.7")));
}

TEST(LanAllowList, RefusesBadTextAndAddsNoneOfIt)
{
    for (const char* bad : {"::1/129", "10.0.0.0/33", "fd00::/", "fd00::/-1", "fd00::/8x", "fd00::/0008", "[::1]",
                            "::1%lo", "10.0.0.0/8/8", "::ffff:10.0.0.0/95", "host.local", "::1, bogus", "/8"}) {
        CAllowList list;
        EXPECT_FALSE(list.add(bad)) << bad;
        EXPECT_TRUE(list.empty()) << bad;
        EXPECT_TRUE(list.allows(ip("192.0.2.1"))) << bad; // still empty: everyone
    }
}

TEST(LanConfig, BindTakesIpv4AndIpv6AddressesSeparatedByCommas)
{
    CLanConfig config;
    std::string error;
    EXPECT_EQ("127.0.0.1", bindText(config));
    ASSERT_TRUE(applyConfigLine("bind = 127.0.0.1,::1", config, error)) << error;
    ASSERT_EQ(2u, config.m_vecBind.size());
    EXPECT_EQ(ip("::1"), config.m_vecBind[1]);
    EXPECT_EQ("127.0.0.1,::1", bindText(config));
    EXPECT_EQ(ip("127.0.0.1"), mainBindAddress(config));

    const char* argv[] = {"lbpmx-lan", "--bind", " 192.0.2.1 , :: ,0.0.0.0"};
    bool help = false;
    ASSERT_TRUE(parseConfig(3, const_cast<char**>(argv), config, error, help)) << error;
    EXPECT_EQ("192.0.2.1,::,0.0.0.0", bindText(config));
    EXPECT_EQ(ip("::"), mainBindAddress(config)); // the first that serves all

    const std::pair<const char*, const char*> bad[] = {
        {"localhost", "bad value for bind: localhost (IPv4 or IPv6 addresses, comma-separated)"},
        {"127.0.0.1,", "bad value for bind: 127.0.0.1, (IPv4 or IPv6 addresses, comma-separated)"},
        {"127.0.0.1;::1", "bad value for bind: 127.0.0.1;::1 (IPv4 or IPv6 addresses, comma-separated)"},
        {"[::1]", "bad value for bind: [::1] (IPv4 or IPv6 addresses, comma-separated)"},
        {"::1,::0001", "bad value for bind: ::0001 is named twice"},
        {"127.0.0.1,::ffff:127.0.0.1", "bad value for bind: ::ffff:127.0.0.1 is named twice"}};
    for (const auto& b : bad) {
        CLanConfig unchanged;
        EXPECT_FALSE(applyConfigLine(std::string("bind = ") + b.first, unchanged, error)) << b.first;
        EXPECT_EQ(b.second, error);
        EXPECT_EQ("127.0.0.1", bindText(unchanged));
    }
}

} // namespace
