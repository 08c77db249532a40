// The gateway's settings and the line splitting of its raw sockets, without sockets or sensors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/rawsocket/LineReader.h"
#include "tools/lan/transport/Socket.h"

using namespace LbPmxLan;

namespace {

CIpAddress ip(const char* text)
{
    CIpAddress address;
    EXPECT_TRUE(CIpAddress::parse(text, address)) << text;
    return address;
}

TEST(LanConfig, FlagsOverrideTheFileAndBadValuesAreRefused)
{
    char path[] = "lan_test.conf"; // in the test's working folder
    std::ofstream(path) << "# gateway\nbind = 0.0.0.0\nmax-links = 3  # per sensor\nallow = 10.0.0.0/8\n";
    const char* argv[] = {"lbpmx-lan", "--max-links", "5", "--config", path, "--no-register"};
    CLanConfig config;
    std::string error;
    bool help = true;
    ASSERT_TRUE(parseConfig(6, const_cast<char**>(argv), config, error, help)) << error;
    std::remove(path);
    EXPECT_FALSE(help);
    EXPECT_EQ("0.0.0.0", bindText(config));
    EXPECT_EQ(5u, config.m_nMaxLinks);
    EXPECT_FALSE(config.m_bRegister);
    EXPECT_TRUE(config.m_bVxi11);
    EXPECT_EQ(5025u, config.m_nSocketPort);
    EXPECT_TRUE(config.m_cAllow.allows(ip("10.200.0.1")));
    EXPECT_FALSE(config.m_cAllow.allows(ip("127.0.0.1")));

    EXPECT_EQ(128u, config.m_nMaxConnections);
    EXPECT_EQ(32u, config.m_nMaxClientConnections);
    ASSERT_TRUE(applyConfigLine("max-connections = 300", config, error)) << error;
    ASSERT_TRUE(applyConfigLine("max-client-connections = 7", config, error)) << error;
    EXPECT_EQ(300u, config.m_nMaxConnections);
    EXPECT_EQ(7u, config.m_nMaxClientConnections);
    // Flags in the file may say "yes" or "no", as the commented-out defaults there do.
    ASSERT_TRUE(applyConfigLine("no-vxi11 = yes", config, error)) << error;
    ASSERT_TRUE(applyConfigLine("no-register = no", config, error)) << error;
    EXPECT_FALSE(config.m_bVxi11);
    EXPECT_TRUE(config.m_bRegister);
    ASSERT_TRUE(applyConfigLine("no-vxi11", config, error)) << error;
    EXPECT_FALSE(config.m_bVxi11);

    // A config file that does not exist leaves the defaults; a bad line in one is refused.
    const char* absent[] = {"lbpmx-lan", "--config", "lan_test_absent.conf"};
    CLanConfig defaults;
    ASSERT_TRUE(parseConfig(3, const_cast<char**>(absent), defaults, error, help)) << error;
    EXPECT_EQ("lan_test_absent.conf", defaults.m_strMissingConfig);
    EXPECT_EQ("127.0.0.1", bindText(defaults));
    std::ofstream(path) << "bind = 0.0.0.0\nmax-links = none\n";
    const char* bad[] = {"lbpmx-lan", "--config", path};
    EXPECT_FALSE(parseConfig(3, const_cast<char**>(bad), config, error, help));
    std::remove(path);
    EXPECT_EQ("lan_test.conf:2: bad value for max-links: none (1 to 1024)", error);
    // A number out of range names the range it must be in.
    EXPECT_FALSE(applyConfigLine("idle-timeout = 604801", config, error));
    EXPECT_EQ("bad value for idle-timeout: 604801 (0 to 604800)", error);
    EXPECT_FALSE(applyConfigLine("socket-port = 0", config, error));
    EXPECT_EQ("bad value for socket-port: 0 (1 to 65000)", error);

    // Saved by a Windows editor: a UTF-8 byte order mark and CR LF line ends.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFmax-links = 3\r\nidle-timeout = 9\r\n";
    CLanConfig edited;
    ASSERT_TRUE(parseConfig(3, const_cast<char**>(bad), edited, error, help)) << error;
    std::remove(path);
    EXPECT_EQ(3u, edited.m_nMaxLinks);
    EXPECT_EQ(9u, edited.m_nIdleSeconds);

    // A folder is no settings file: refused, not read as an empty one.
    const char* folder[] = {"lbpmx-lan", "--config", "."};
    EXPECT_FALSE(parseConfig(3, const_cast<char**>(folder), config, error, help));
    EXPECT_EQ("cannot read .: a folder", error);

    // --help and --version answer even beside a settings file that cannot be read; a value that
    // reads like them is still a value.
    const char* folderHelp[] = {"lbpmx-lan", "--config", ".", "--help"};
    CLanConfig asked;
    ASSERT_TRUE(parseConfig(4, const_cast<char**>(folderHelp), asked, error, help)) << error;
    EXPECT_TRUE(help);
    const char* folderVersion[] = {"lbpmx-lan", "--bogus", "--config", ".", "--version"};
    ASSERT_TRUE(parseConfig(5, const_cast<char**>(folderVersion), asked, error, help)) << error;
    EXPECT_FALSE(help);
    EXPECT_TRUE(asked.m_bVersion);
    const char* logNamedHelp[] = {"lbpmx-lan", "--log", "--help"};
    CLanConfig named;
    ASSERT_TRUE(parseConfig(3, const_cast<char**>(logNamedHelp), named, error, help)) << error;
    EXPECT_FALSE(help);
    EXPECT_EQ("--help", named.m_strLog);

    const char* bogus[] = {"lbpmx-lan", "--bogus"};
    EXPECT_FALSE(parseConfig(2, const_cast<char**>(bogus), config, error, help));
    EXPECT_EQ("unknown option --bogus", error);
    const char* missing[] = {"lbpmx-lan", "--log"};
    EXPECT_FALSE(parseConfig(2, const_cast<char**>(missing), config, error, help));
    EXPECT_EQ("--log needs a value", error);

    for (const char* line : {"bind = localhost", "max-links = 0", "idle-timeout = -1", "socket-port = 70000",
                             "allow = 10.0.0.0/33", "allow = 10.0.0", "colour = red", "bind", "list = 1",
                             "no-vxi11 = maybe", "max-connections = 0", "max-client-connections = x"}) {
        CLanConfig c;
        EXPECT_FALSE(applyConfigLine(line, c, error)) << line;
    }
}

TEST(LanConfig, AllowFlagsReplaceTheFilesNetworks)
{
    char path[] = "lan_allow_test.conf";
    std::ofstream(path) << "allow = 10.0.0.0/8\nallow = 192.168.1.0/24\n";
    const char* argv[] = {"lbpmx-lan", "--config", path, "--allow", "127.0.0.1", "--allow", "172.16.0.0/12"};
    CLanConfig config;
    std::string error;
    bool help = false;
    ASSERT_TRUE(parseConfig(7, const_cast<char**>(argv), config, error, help)) << error;
    // The file's lines add up, and so do the flags; the flags stand in for the file's list.
    EXPECT_TRUE(config.m_cAllow.allows(ip("127.0.0.1")));
    EXPECT_TRUE(config.m_cAllow.allows(ip("172.20.0.1")));
    EXPECT_FALSE(config.m_cAllow.allows(ip("10.1.2.3")));
    EXPECT_FALSE(config.m_cAllow.allows(ip("192.168.1.9")));

    const char* fileOnly[] = {"lbpmx-lan", "--config", path};
    CLanConfig fromFile;
    ASSERT_TRUE(parseConfig(3, const_cast<char**>(fileOnly), fromFile, error, help)) << error;
    std::remove(path);
    EXPECT_TRUE(fromFile.m_cAllow.allows(ip("10.1.2.3")));
    EXPECT_TRUE(fromFile.m_cAllow.allows(ip("192.168.1.9")));
    EXPECT_FALSE(fromFile.m_cAllow.allows(ip("127.0.0.1")));
}

TEST(LanConfig, AllowListMatchesNetworks)
{
    CAllowList list;
    EXPECT_TRUE(list.allows(ip("192.0.2.1"))); // empty: everyone
    ASSERT_TRUE(list.add("192.168.1.0/24, 10.0.0.7"));
    EXPECT_TRUE(list.allows(ip("192.168.1.255")));
    EXPECT_FALSE(list.allows(ip("192.168.2.1")));
    EXPECT_TRUE(list.allows(ip("10.0.0.7")));
    EXPECT_FALSE(list.allows(ip("10.0.0.8")));
    CAllowList all;
    ASSERT_TRUE(all.add("0.0.0.0/0"));
    EXPECT_TRUE(all.allows(ip("203.0.113.9")));
}

TEST(LanLog, ClientTextIsEscapedCutAndRateLimited)
{
    EXPECT_EQ("BOGUS\\x0D<x>\\x1B[2J\\x07\\x5C\\xFF", logText(std::string("BOGUS\r<x>\x1b[2J\x07\\\xff")));
    std::string text = logText(std::string(65000, 'X'));
    EXPECT_EQ(std::string(LOG_TEXT_LIMIT, 'X') + "... (65000 bytes)", text);

    char path[] = "lan_log_test.log";
    std::remove(path);
    {
        CLanLog log;
        ASSERT_TRUE(log.open(path));
        CLogBudget budget;
        CLogBudget other;
        for (int i = 0; i < 1000; ++i)
            log.limited(budget, "refused %d", i);
        log.limited(other, "another kind");
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find("lbpmx-lan: ") + 11));
    std::remove(path);
    ASSERT_EQ(LOG_BURST + 2, lines.size());
    EXPECT_EQ("refused 9", lines[LOG_BURST - 1]);
    EXPECT_EQ("... more lines like the last are suppressed for up to 10 s", lines[LOG_BURST]);
    EXPECT_EQ("another kind", lines[LOG_BURST + 1]);
}

TEST(LanLines, SplitsLinesAndRefusesMalformedInput)
{
    CLineReader reader;
    std::string line;
    reader.feed("*IDN?\r\nFUNC PO", 14);
    ASSERT_EQ(CLineReader::RESULT_LINE, reader.next(line));
    EXPECT_EQ("*IDN?", line);
    EXPECT_EQ(CLineReader::RESULT_NEED_MORE, reader.next(line));
    reader.feed("WER\n", 4);
    ASSERT_EQ(CLineReader::RESULT_LINE, reader.next(line));
    EXPECT_EQ("FUNC POWER", line);

    reader.feed("a\0b\n", 4);
    EXPECT_EQ(CLineReader::RESULT_MALFORMED, reader.next(line));
    CLineReader longLine;
    std::string big(MAX_LINE + 1, 'x');
    longLine.feed(big.data(), big.size());
    EXPECT_EQ(CLineReader::RESULT_MALFORMED, longLine.next(line));
}

} // namespace
