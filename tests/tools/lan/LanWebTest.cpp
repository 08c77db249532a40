// The web side's settings and the escaping every sensor or client text passes through.
#include <gtest/gtest.h>

#include "tools/lan/core/Config.h"
#include "tools/lan/http/HttpServer.h"
#include "tools/lan/http/WebApi.h"

using namespace LbPmxLan;

namespace {

TEST(LanWebConfig, HttpPortAndControlFromFlagsAndFile)
{
    CLanConfig defaults;
    EXPECT_EQ(8080u, defaults.m_nHttpPort);
    EXPECT_FALSE(defaults.m_bHttpControl);

    const char* argv[] = {"lbpmx-lan", "--http-port", "0", "--http-control"};
    CLanConfig config;
    std::string error;
    bool help = false;
    ASSERT_TRUE(parseConfig(4, const_cast<char**>(argv), config, error, help)) << error;
    EXPECT_EQ(0u, config.m_nHttpPort);
    EXPECT_TRUE(config.m_bHttpControl);

    CLanConfig file;
    ASSERT_TRUE(applyConfigLine("http-control = yes", file, error)) << error;
    ASSERT_TRUE(applyConfigLine("http-port = 8081", file, error)) << error;
    EXPECT_TRUE(file.m_bHttpControl);
    EXPECT_EQ(8081u, file.m_nHttpPort);
    ASSERT_TRUE(applyConfigLine("http-control = no", file, error)) << error;
    EXPECT_FALSE(file.m_bHttpControl);
    for (const char* line : {"http-control = maybe", "http-port = 65536", "http-port = -1", "http-port"}) {
        CLanConfig c;
        EXPECT_FALSE(applyConfigLine(line, c, error)) << line;
    }
}

// Settings change only through names that a page elsewhere cannot make the browser use.
TEST(LanWebControl, SettingsChangeOnlyThroughAnAddressOrThisMachinesName)
{
    const std::string own = localHostName();
    for (const std::string& host :
         {std::string(), std::string("127.0.0.1"), std::string("192.168.1.20"), std::string("[::1]"),
          std::string("LocalHost"), own, own + ".local", own + ".lab.example"})
        EXPECT_TRUE(hostMayChange(host)) << host;
    for (const std::string& host : {std::string("attacker.example"), std::string("localhost.attacker.example"),
                                    std::string("1.2.3.4.attacker.example"), "x" + own, own + "x.example"})
        EXPECT_FALSE(hostMayChange(host)) << host;
}

TEST(LanWebEscaping, MarkupAndControlCharactersBecomeText)
{
    EXPECT_EQ("Evil&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;,PMX &amp; &#39;M&#39;",
              escapeHtml("Evil<script>alert(\"x\")</script>,PMX & 'M'"));
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b\tc\n",
              escapeHtml(std::string("a\x01"
                                     "b\tc\n")));
    EXPECT_EQ("\xC2\xB5W \xE2\x82\xAC \xF0\x9F\x93\x88",
              escapeHtml("\xC2\xB5W \xE2\x82\xAC \xF0\x9F\x93\x88")); // UTF-8 passes
    EXPECT_EQ("a\rb", escapeHtml("a\rb"));
}

TEST(LanWebEscaping, WhatIsNotUtf8TextBecomesReplacementCharacters)
{
    const std::string bad = "\xEF\xBF\xBD";
    // A Latin-1 byte, a stray continuation byte, DEL, a sequence cut short (also at the end).
    EXPECT_EQ("Caf" + bad + ",M" + bad + "x" + bad, escapeHtml("Caf\xE9,M\x80x\x7F"));
    EXPECT_EQ(bad + "A" + bad,
              escapeHtml("\xE2\x82"
                         "A\xF0\x9F\x93"));
    // Overlong forms, a surrogate, beyond U+10FFFF: each byte of them replaced.
    EXPECT_EQ(bad + bad, escapeHtml("\xC0\xBC"));
    EXPECT_EQ(bad + bad + bad, escapeHtml("\xE0\x80\xBC"));
    EXPECT_EQ(bad + bad + bad, escapeHtml("\xED\xA0\x80"));
    EXPECT_EQ(bad + bad + bad + bad, escapeHtml("\xF4\x90\x80\x80"));
}

} // namespace
