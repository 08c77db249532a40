// The gateway's DNS-SD announcements without a network: what is announced for a sensor (names,
// services, TXT strings and their limits), the settings that turn it off, and the publisher of
// the platform when no responder answers (it logs, never blocks its caller, and stops in time).
// The announcements themselves are checked between network namespaces by scripts/checks/mdns.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "tools/lan/core/Config.h"
#include "tools/lan/mdns/MdnsAnnouncer.h"
#include "tools/lan/mdns/MdnsPublisher.h"
#include "tools/lan/mdns/MdnsServices.h"
#include "tools/lan/transport/Log.h"

#if !defined(_WIN32)
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace LbPmxLan;

namespace {

const char* const IDN = "Marlowe&Tenby,PMX-M01,100000,1.20";

CMdnsSensor sensor(unsigned index, const std::string& serial, const std::string& idn)
{
    CMdnsSensor s;
    s.m_nIndex = index;
    s.m_strSerial = serial;
    s.m_strIdn = idn;
    return s;
}

const CMdnsService* find(const std::vector<CMdnsService>& services, const std::string& type)
{
    for (const CMdnsService& s : services) {
        if (s.m_strType == type)
            return &s;
    }
    return nullptr;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls the log file until it holds `text` (a process start, bounded).
bool logHas(const std::string& path, const std::string& text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readAll(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

#if !defined(_WIN32)
// The system bus of the publisher tests. One path for the whole process: D-Bus reads the bus
// address once per process.
std::string busPath()
{
    return "/tmp/lbpmx-mdns-test-" + std::to_string(getpid()) + ".sock";
}
#endif

TEST(LanMdns, EverySensorServiceCarriesItsPortTxtAndResource)
{
    CMdnsPlan plan;
    plan.m_nHttpPort = 8080;
    plan.m_nSocketPort = 5025;
    plan.m_bVxi11 = true;
    plan.m_nHislipPort = HISLIP_DEFAULT_PORT;
    auto services = mdnsServices(plan, sensor(2, "100000", IDN), "10.0.0.5");
    ASSERT_EQ(5u, services.size());
    const std::vector<std::string> lxi = {"txtvers=1", "Manufacturer=Marlowe&Tenby", "Model=PMX-M01",
                                          "SerialNumber=100000", "FirmwareVersion=1.20"};
    auto with = [&lxi](const std::string& resource) {
        auto txt = lxi;
        txt.push_back("Resource=" + resource);
        return txt;
    };
    ASSERT_NE(nullptr, find(services, "_lxi._tcp"));
    EXPECT_EQ(8080u, find(services, "_lxi._tcp")->m_nPort);
    EXPECT_EQ(lxi, find(services, "_lxi._tcp")->m_vecTxt);
    ASSERT_NE(nullptr, find(services, "_http._tcp"));
    EXPECT_EQ(8080u, find(services, "_http._tcp")->m_nPort);
    EXPECT_EQ((std::vector<std::string>{"txtvers=1", "path=/sensors/inst2"}), find(services, "_http._tcp")->m_vecTxt);
    ASSERT_NE(nullptr, find(services, "_scpi-raw._tcp"));
    EXPECT_EQ(5027u, find(services, "_scpi-raw._tcp")->m_nPort);
    EXPECT_EQ(with("TCPIP::10.0.0.5::5027::SOCKET"), find(services, "_scpi-raw._tcp")->m_vecTxt);
    ASSERT_NE(nullptr, find(services, "_vxi-11._tcp"));
    EXPECT_EQ(111u, find(services, "_vxi-11._tcp")->m_nPort);
    EXPECT_EQ(with("TCPIP::10.0.0.5::inst2::INSTR"), find(services, "_vxi-11._tcp")->m_vecTxt);
    ASSERT_NE(nullptr, find(services, "_hislip._tcp"));
    EXPECT_EQ(4880u, find(services, "_hislip._tcp")->m_nPort);
    EXPECT_EQ(with("TCPIP::10.0.0.5::hislip2::INSTR"), find(services, "_hislip._tcp")->m_vecTxt);

    // HiSLIP on another port names it; protocols not served are not announced.
    plan.m_nHislipPort = 4881;
    plan.m_bVxi11 = false;
    plan.m_nHttpPort = 0;
    services = mdnsServices(plan, sensor(0, "100000", IDN), "gw.local");
    ASSERT_EQ(2u, services.size());
    EXPECT_EQ("Resource=TCPIP::gw.local::hislip0,4881::INSTR", find(services, "_hislip._tcp")->m_vecTxt.back());
    EXPECT_EQ(nullptr, find(services, "_lxi._tcp"));
    EXPECT_EQ(nullptr, find(services, "_vxi-11._tcp"));
    plan.m_nHislipPort = 0;
    services = mdnsServices(plan, sensor(0, "100000", IDN), "gw.local");
    ASSERT_EQ(1u, services.size());
    EXPECT_EQ("_scpi-raw._tcp", services[0].m_strType);
}

TEST(LanMdns, NamesAndTxtStringsStayWithinDnsLimits)
{
    EXPECT_EQ("PMX-M01 100000 on lab-pc", mdnsInstanceName(sensor(0, "100000", IDN), "lab-pc"));
    // No model in the answer: the gateway's name of the sensor stands in.
    EXPECT_EQ("inst3 ABC on lab-pc", mdnsInstanceName(sensor(3, "ABC", "Maker"), "lab-pc"));
    // A long host name is cut first, and never inside a UTF-8 character (\xC3\xA9 is one).
    std::string host;
    for (int i = 0; i < 40; ++i)
        host += "\xC3\xA9";
    std::string name = mdnsInstanceName(sensor(0, "100000", IDN), host);
    EXPECT_LE(name.size(), DNS_LABEL_MAX);
    EXPECT_EQ(0u, name.compare(0, 18, "PMX-M01 100000 on "));
    EXPECT_EQ(62u, name.size()); // 18 + 22 whole characters of two bytes
    std::string longModel(100, 'M');
    EXPECT_EQ(DNS_LABEL_MAX, mdnsInstanceName(sensor(0, "1", "X," + longModel + ",1,1"), "h").size());

    // Values: no '=' or control characters; cut to 255 bytes, never inside a character.
    EXPECT_EQ("Model=A B C", txtString("Model", "A=B\tC"));
    std::string value = "x";
    for (int i = 0; i < 200; ++i)
        value += "\xC3\xA9";
    std::string txt = txtString("Manufacturer", value);
    EXPECT_EQ(254u, txt.size()); // "Manufacturer=x" is 14 bytes, then 120 characters of two
    EXPECT_EQ("\xC3\xA9", txt.substr(txt.size() - 2));
    EXPECT_EQ("PMX-M01", idnPart(" Marlowe&Tenby , PMX-M01 ,100000,1.20\n", 1));
    EXPECT_EQ("", idnPart("Maker", 3));
}

TEST(LanMdns, AnnouncesOnAllInterfacesOrTheFirstIpv4AddressOffThisMachine)
{
    const std::pair<const char*, const char*> cases[] = {{"127.0.0.1", ""},
                                                         {"127.0.0.1,::1", ""},
                                                         {"::", ""}, // the announcements are IPv4 ones
                                                         {"fd00::5,::", ""},
                                                         {"::1,192.0.2.7,0.0.0.0", "0.0.0.0"},
                                                         {"127.0.0.1,::,192.0.2.7,198.51.100.1", "192.0.2.7"},
                                                         {"0.0.0.0,::", "0.0.0.0"}};
    for (const auto& c : cases) {
        CLanConfig config;
        std::string error;
        ASSERT_TRUE(applyConfigLine(std::string("bind = ") + c.first, config, error)) << error;
        EXPECT_EQ(c.second, mdnsAddressOf(config)) << c.first;
    }
}

TEST(LanMdns, SettingsTurnItOffAndChooseWhatIsAnnounced)
{
    const char* argv[] = {"lbpmx-lan", "--no-mdns", "--http-port", "0", "--no-register"};
    CLanConfig config;
    std::string error;
    bool help = false;
    EXPECT_TRUE(CLanConfig().m_bMdns);
    ASSERT_TRUE(parseConfig(5, const_cast<char**>(argv), config, error, help)) << error;
    EXPECT_FALSE(config.m_bMdns);
    CMdnsPlan plan = mdnsPlanOf(config, 0);
    EXPECT_EQ(0u, plan.m_nHttpPort);
    EXPECT_EQ(5025u, plan.m_nSocketPort);
    EXPECT_FALSE(plan.m_bVxi11); // not registered with rpcbind: clients could not find it
    EXPECT_EQ(4880u, mdnsPlanOf(config, 4880).m_nHislipPort);

    CLanConfig file;
    ASSERT_TRUE(applyConfigLine("mdns = no", file, error)) << error;
    EXPECT_FALSE(file.m_bMdns);
    ASSERT_TRUE(applyConfigLine("mdns = yes", file, error)) << error;
    EXPECT_TRUE(file.m_bMdns);
    EXPECT_FALSE(applyConfigLine("mdns = maybe", file, error));
    EXPECT_EQ("bad value for mdns: maybe (yes or no)", error);
    ASSERT_TRUE(applyConfigLine("no-mdns = yes", file, error)) << error;
    EXPECT_FALSE(file.m_bMdns);
}

// With no responder to reach, the publisher says so once, never holds up its caller, and stops.
TEST(LanMdns, WithoutAResponderThePublisherLogsOnceAndStops)
{
#if !defined(_WIN32)
    // A bus address where nothing listens: no D-Bus, so no Avahi daemon.
    unlink(busPath().c_str());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + busPath()).c_str(), 1);
#endif
    const std::string path = "lan_mdns_test.log";
    std::remove(path.c_str());
    {
        CLanLog log;
        ASSERT_TRUE(log.open(path));
        CMdnsPlan plan;
        plan.m_nSocketPort = 5025;
        std::unique_ptr<CIMdnsPublisher> publisher = makeMdnsPublisher(plan, "0.0.0.0", log);
        auto before = std::chrono::steady_clock::now();
        publisher->announce({sensor(0, "100000", IDN)});
        publisher->announce({sensor(0, "100000", IDN), sensor(1, "100001", IDN)});
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        EXPECT_TRUE(logHas(path, "mdns: "));
        before = std::chrono::steady_clock::now();
        publisher->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    }
    std::string text = readAll(path);
    std::remove(path.c_str());
#if !defined(_WIN32)
    EXPECT_EQ(1u, count(text, "mdns: ")) << text;
    EXPECT_EQ(1u, count(text, "no Avahi daemon")) << text;
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
#else
    // Windows without the DNS-SD API (and Wine) says so once and nothing else; a system that
    // has it announces (or says once that it refused).
    if (count(text, "no DNS-SD API") != 0) {
        EXPECT_EQ(1u, count(text, "mdns: ")) << text;
    } else {
        EXPECT_NE(std::string::npos, text.find("inst0")) << text;
    }
#endif
}

#if !defined(_WIN32)
// A bus that accepts connections and never answers holds the Avahi client inside D-Bus: neither
// announcing nor stopping waits for it.
TEST(LanMdns, ABusThatNeverAnswersHoldsUpNothing)
{
    const std::string socketPath = busPath();
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    unlink(socketPath.c_str());
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 8)); // connections wait in the backlog, never accepted
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    const std::string path = "lan_mdns_silent.log";
    std::remove(path.c_str());
    {
        CLanLog log;
        ASSERT_TRUE(log.open(path));
        CMdnsPlan plan;
        plan.m_nSocketPort = 5025;
        std::unique_ptr<CIMdnsPublisher> publisher = makeMdnsPublisher(plan, "0.0.0.0", log);
        auto before = std::chrono::steady_clock::now();
        publisher->announce({sensor(0, "100000", IDN)});
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        // The client has connected (waiting in the backlog, so the listener reads ready).
        pollfd ready = {listener, POLLIN, 0};
        ASSERT_EQ(1, poll(&ready, 1, 20000));
        before = std::chrono::steady_clock::now();
        publisher->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(6));
        EXPECT_TRUE(logHas(path, "mdns: the Avahi client does not answer; stopping without it")) << readAll(path);
    }
    // Closing the bus ends the client left behind; it no longer writes to the log.
    close(listener);
    unlink(socketPath.c_str());
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::remove(path.c_str());
}
#endif

} // namespace
