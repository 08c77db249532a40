// The gateway's HiSLIP server end to end with the tests' own client and the simulated sensors:
// initialisation, requests and replies, trigger, device clear, status byte, service requests,
// interrupted queries, and locks shared with the core's other clients.
#include <future>
#include <vector>

#include "pmxsim/PmxSim.h"
#include "tests/tools/lan/HislipClient.h"

using namespace LbLanTest;

namespace {

constexpr std::uint64_t SERVER_MAX = 4096;

std::string sizePayload(std::uint64_t size)
{
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>(size >> shift);
    return out;
}

class Hislip : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        CHislipOptions options;
        options.m_nMaxMessage = SERVER_MAX;
        options.m_nAsyncDeadlineMs = 1000;
        s_pcGateway = new CHislipGateway(options);
    }
    static void TearDownTestSuite()
    {
        delete s_pcGateway;
        s_pcGateway = nullptr;
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_pcGateway->ok()); }
    unsigned port() const { return s_pcGateway->port(); }
    static CHislipGateway* s_pcGateway;
};
CHislipGateway* Hislip::s_pcGateway = nullptr;

TEST_F(Hislip, InitializationGivesEachSessionItsIdAndTheLowerVersion)
{
    CClient a(port());
    CClient b(port());
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a.m_nSession, b.m_nSession);
    EXPECT_NE(0, a.m_nSession);
    EXPECT_EQ(0, a.m_cInit.m_nControl); // synchronized mode preferred
    EXPECT_EQ(0x0100u, a.m_cInit.m_nParameter >> 16);
    EXPECT_EQ(0, a.m_cAsyncInit.m_nControl);

    CClient later(port(), "hislip0", 0x0200); // a later version is answered with 1.0
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(0x0100u, later.m_cInit.m_nParameter >> 16);
}

TEST_F(Hislip, SubAddressNamesTheSensor)
{
    CClient empty(port(), "");
    ASSERT_TRUE(empty.ok());
    EXPECT_NE(std::string::npos, empty.query("*IDN?\n").find(",100000,"));
    CClient second(port(), "hislip1");
    ASSERT_TRUE(second.ok());
    EXPECT_NE(std::string::npos, second.query("*IDN?\n").find(",100001,"));

    for (const std::string& bad : {std::string("hislip7"), std::string("inst0"), std::string("hislip"),
                                   std::string("hislip-1"), std::string("hislip1x"), std::string(300, 'h')}) {
        CChannel sync(port());
        sync.send(T_INITIALIZE, 0, 0x01000000, bad);
        CMsg m = sync.receive();
        EXPECT_EQ(T_FATAL, m.m_nType) << bad;
        EXPECT_EQ(3, m.m_nControl) << bad; // invalid initialisation
        EXPECT_TRUE(sync.closedByServer()) << bad;
    }
}

TEST_F(Hislip, AsyncChannelMustNameASessionThatWaitsForIt)
{
    CClient a(port());
    ASSERT_TRUE(a.ok());
    for (std::uint32_t id : {std::uint32_t(a.m_nSession), std::uint32_t(a.m_nSession ^ 0x4000)}) {
        CChannel intruder(port());
        intruder.send(T_ASYNC_INITIALIZE, 0, id);
        CMsg m = intruder.receive();
        EXPECT_EQ(T_FATAL, m.m_nType);
        EXPECT_EQ(3, m.m_nControl);
        EXPECT_TRUE(intruder.closedByServer());
    }
    EXPECT_NE(std::string::npos, a.query("*IDN?\n").find(",100000,")); // the session goes on
}

TEST_F(Hislip, DataInOneOrManyPiecesIsAnsweredWithTheIdThatEndedIt)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    std::uint32_t id = 0;
    c.write("*IDN?\n");
    std::string whole = c.read(&id);
    EXPECT_EQ(FIRST_ID, id);
    EXPECT_NE(std::string::npos, whole.find(",100000,"));

    c.m_cSync.send(T_DATA, 0, FIRST_ID + 2, "*ID");
    c.m_cSync.send(T_DATA, 0, FIRST_ID + 4, "N?");
    c.m_cSync.send(T_DATA_END, 0, FIRST_ID + 6, "\n");
    EXPECT_EQ(whole, c.read(&id));
    EXPECT_EQ(FIRST_ID + 6, id);

    // Ids wrap at 32 bits.
    c.m_nNextId = 0xFFFFFFFEu;
    c.write("*IDN?\n");
    EXPECT_EQ(whole, c.read(&id));
    EXPECT_EQ(0xFFFFFFFEu, id);
    c.write("*IDN?\n");
    EXPECT_EQ(whole, c.read(&id));
    EXPECT_EQ(0u, id);
}

TEST(HislipIpv6, ServesEachBoundAddressOnOnePort)
{
    CIpAddress ipv6Loopback;
    ASSERT_TRUE(CIpAddress::parse("::1", ipv6Loopback));
    CHislipGateway both(CHislipOptions(), 16, 600, {CIpAddress::ipv4(IPV4_LOOPBACK), ipv6Loopback});
    ASSERT_TRUE(both.ok());
    for (const CIpAddress& address : {ipv6Loopback, CIpAddress::ipv4(IPV4_LOOPBACK)}) {
        CClient c(both.port(), "hislip1", 0x0100, address);
        ASSERT_TRUE(c.ok()) << address.text();
        EXPECT_NE(std::string::npos, c.query("*IDN?\n").find(",100001,")) << address.text();
    }
}

TEST_F(Hislip, RepliesAreSplitToTheClientsMaximumMessageSize)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    std::string whole = c.query("*IDN?\n");
    CMsg size = c.async(T_MAX_SIZE, 0, 0, sizePayload(20));
    ASSERT_EQ(T_MAX_SIZE_RESPONSE, size.m_nType);
    EXPECT_EQ(sizePayload(SERVER_MAX), size.m_strPayload);

    std::uint32_t id = c.write("*IDN?\n");
    std::string joined;
    std::size_t pieces = 0;
    for (;;) {
        CMsg m = c.m_cSync.receive();
        ASSERT_TRUE(m.m_nType == T_DATA || m.m_nType == T_DATA_END) << m.m_nType;
        EXPECT_LE(m.m_strPayload.size(), 4u); // 20 bytes with the 16 of the header
        EXPECT_EQ(id, m.m_nParameter);
        joined += m.m_strPayload;
        ++pieces;
        if (m.m_nType == T_DATA_END)
            break;
    }
    EXPECT_EQ(whole, joined);
    EXPECT_EQ((whole.size() + 3) / 4, pieces);
}

TEST_F(Hislip, TriggerStartsAMeasurementWhoseResultFollows)
{
    CClient c(port(), "hislip1");
    ASSERT_TRUE(c.ok());
    c.m_cSync.send(T_TRIGGER, 0, FIRST_ID); // no reply of its own, as from an instrument
    c.m_nNextId = FIRST_ID + 2;
    std::string result = c.query("FETCH?\n");
    EXPECT_NE(std::string::npos, result.find("e+0")) << result;
    c.write("INIT\n"); // likewise
    result = c.query("FETC?\n");
    EXPECT_NE(std::string::npos, result.find("e+0")) << result;
}

TEST_F(Hislip, DeviceClearDropsThePendingReplyAndStartsTheIdsAgain)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    c.write("FETCH?\n"); // no measurement runs: its answer stays pending
    CMsg ack = c.async(T_ASYNC_CLEAR, 0, 0);
    EXPECT_EQ(T_ASYNC_CLEAR_ACK, ack.m_nType);
    EXPECT_EQ(0, ack.m_nControl);
    c.m_cSync.send(T_CLEAR_COMPLETE, 0, 0);
    CMsg m = c.m_cSync.receive(); // the pending answer is dropped: nothing comes before this
    EXPECT_EQ(T_CLEAR_ACK, m.m_nType);
    EXPECT_EQ(0, m.m_nControl);
    EXPECT_EQ(0, c.status() & MAV);

    c.m_nNextId = FIRST_ID;
    std::uint32_t id = 0;
    c.write("*IDN?\n");
    EXPECT_NE(std::string::npos, c.read(&id).find(",100000,")); // no Interrupted before it
    EXPECT_EQ(FIRST_ID, id);
}

TEST_F(Hislip, StatusByteShowsMavUntilTheReplyIsReportedDelivered)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(0, c.status() & MAV);
    c.query("*IDN?\n");
    EXPECT_EQ(MAV, c.status() & MAV);
    EXPECT_EQ(MAV, c.status() & MAV);
    EXPECT_EQ(0, c.status(1) & MAV); // RMT-delivered
    c.query("*IDN?\n");
    EXPECT_EQ(MAV, c.status() & MAV);
    c.write("format ascii\n", 1); // a command (no answer) reporting RMT-delivered
    // The channels are independent: the status query may overtake the command for a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while ((c.status() & MAV) != 0 && std::chrono::steady_clock::now() < deadline) { }
    EXPECT_EQ(0, c.status() & MAV);
}

TEST_F(Hislip, ServiceRequestReachesTheAsyncChannel)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(0, PmxSimSetTriggerState("100000", 1));
    CMsg m = c.m_cAsync.receive();
    EXPECT_EQ(T_SERVICE_REQUEST, m.m_nType);
    EXPECT_EQ(0x40, m.m_nControl & 0x40);
    PmxSimSetTriggerState("100000", 0);
}

TEST_F(Hislip, NewQueryInterruptsTheOneWhoseAnswerIsPending)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    c.write("FETCH?\n"); // no measurement runs: its answer stays pending
    std::uint32_t second = c.write("*IDN?\n");
    CMsg interrupted = c.m_cSync.receive();
    EXPECT_EQ(T_INTERRUPTED, interrupted.m_nType);
    EXPECT_EQ(second, interrupted.m_nParameter);
    CMsg async = c.receiveAsync();
    EXPECT_EQ(T_ASYNC_INTERRUPTED, async.m_nType);
    EXPECT_EQ(second, async.m_nParameter);
    std::uint32_t id = 0;
    EXPECT_NE(std::string::npos, c.read(&id).find(",100000,"));
    EXPECT_EQ(second, id);
}

TEST_F(Hislip, SessionsQueryingOneSensorAtOnceEachGetTheirAnswer)
{
    // Another session's query between a write and its answer would make the sensor drop it.
    constexpr int SESSIONS = 4;
    constexpr int QUERIES = 40;
    std::vector<std::future<int>> answered;
    for (int s = 0; s < SESSIONS; ++s) {
        answered.push_back(std::async(std::launch::async, [this] {
            CClient c(port());
            int count = 0;
            for (int q = 0; c.ok() && q < QUERIES; ++q) {
                std::uint32_t id = 0;
                std::uint32_t sent = c.write("*IDN?\n");
                if (c.read(&id).find(",100000,") != std::string::npos && id == sent)
                    ++count;
            }
            return count;
        }));
    }
    for (auto& count : answered)
        EXPECT_EQ(QUERIES, count.get());
}

CMsg lock(CClient& c, std::uint32_t timeoutMs, const std::string& key = "")
{
    return c.async(T_LOCK, 1, timeoutMs, key);
}

CMsg unlock(CClient& c)
{
    return c.async(T_LOCK, 0, c.m_nNextId - 2);
}

TEST_F(Hislip, ExclusiveLockKeepsOthersOutUntilReleasedOrTimedOut)
{
    CClient a(port());
    CClient b(port());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(1, lock(a, 5000).m_nControl);
    CMsg info = a.async(T_LOCK_INFO, 0, 0);
    EXPECT_EQ(T_LOCK_INFO_RESPONSE, info.m_nType);
    EXPECT_EQ(1, info.m_nControl);
    EXPECT_EQ(1u, info.m_nParameter);
    EXPECT_EQ(3, lock(a, 0).m_nControl); // held already
    EXPECT_EQ(0, lock(b, 0).m_nControl);
    EXPECT_EQ(0, lock(b, 200).m_nControl); // timed out
    EXPECT_NE(std::string::npos, a.query("*IDN?\n").find(",100000,"));

    std::future<CMsg> waiting = std::async(std::launch::async, [&b] { return lock(b, WAIT_MS); });
    CMsg released = unlock(a);
    EXPECT_EQ(T_LOCK_RESPONSE, released.m_nType);
    EXPECT_EQ(1, released.m_nControl); // exclusive released
    EXPECT_EQ(1, waiting.get().m_nControl);
    EXPECT_EQ(3, unlock(a).m_nControl); // nothing held
    EXPECT_EQ(1, unlock(b).m_nControl);
}

TEST_F(Hislip, SharedLocksAreHeldTogetherAndKeepAnExclusiveOneOut)
{
    CClient a(port());
    CClient b(port());
    CClient c(port());
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(1, lock(a, 5000, "bench").m_nControl);
    EXPECT_EQ(1, lock(b, 5000, "bench").m_nControl);
    CMsg info = c.async(T_LOCK_INFO, 0, 0);
    EXPECT_EQ(0, info.m_nControl);
    EXPECT_EQ(2u, info.m_nParameter);
    EXPECT_EQ(0, lock(c, 100).m_nControl);
    EXPECT_EQ(2, unlock(a).m_nControl); // shared released
    EXPECT_EQ(2, unlock(b).m_nControl);
    EXPECT_EQ(1, lock(c, 5000).m_nControl);
    EXPECT_EQ(1, unlock(c).m_nControl);
}

TEST_F(Hislip, LocksAreTheSameAsThoseOfTheOtherProtocols)
{
    long error = VXI11_OK;
    std::unique_ptr<CLink> link = s_pcGateway->m_pcGateway->open("inst0", error);
    ASSERT_TRUE(link);
    CClient c(port());
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(VXI11_OK, link->lock(5000, true)); // as VXI-11 device_lock takes it
    EXPECT_EQ(0, lock(c, 100).m_nControl);
    CMsg info = c.async(T_LOCK_INFO, 0, 0);
    EXPECT_EQ(1, info.m_nControl);
    EXPECT_EQ(1u, info.m_nParameter);
    EXPECT_EQ(VXI11_OK, link->unlock());
    EXPECT_EQ(1, lock(c, 5000).m_nControl);
    EXPECT_EQ(VXI11_LOCKED, link->lock(0, false));
    EXPECT_EQ(1, unlock(c).m_nControl);
    EXPECT_EQ(VXI11_OK, link->lock(5000, true));
}

} // namespace

namespace {

TEST(HislipConfig, PortFromFlagsAndFileAndOff)
{
    EXPECT_EQ(4880u, CLanConfig().m_nHislipPort);
    std::string error;
    bool help = false;
    const char* port[] = {"lbpmx-lan", "--hislip-port", "4881"};
    CLanConfig flags;
    ASSERT_TRUE(parseConfig(3, const_cast<char**>(port), flags, error, help)) << error;
    EXPECT_EQ(4881u, flags.m_nHislipPort);
    const char* off[] = {"lbpmx-lan", "--no-hislip"};
    CLanConfig none;
    ASSERT_TRUE(parseConfig(2, const_cast<char**>(off), none, error, help)) << error;
    EXPECT_EQ(0u, none.m_nHislipPort);

    CLanConfig file;
    ASSERT_TRUE(applyConfigLine("hislip-port = 0", file, error)) << error;
    EXPECT_EQ(0u, file.m_nHislipPort);
    ASSERT_TRUE(applyConfigLine("hislip-port = 5000", file, error)) << error;
    ASSERT_TRUE(applyConfigLine("no-hislip = no", file, error)) << error;
    EXPECT_EQ(5000u, file.m_nHislipPort);
    ASSERT_TRUE(applyConfigLine("no-hislip = yes", file, error)) << error;
    EXPECT_EQ(0u, file.m_nHislipPort);
    ASSERT_FALSE(applyConfigLine("hislip-port = 65536", file, error));
    EXPECT_EQ("bad value for hislip-port: 65536 (0 to 65535)", error);
}

} // namespace
