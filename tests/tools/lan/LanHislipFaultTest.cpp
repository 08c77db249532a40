// The HiSLIP server against faulty and hostile clients: framing faults answered with Error and
// the session going on, fatal faults closing both channels, payloads too large dropped as they
// come, channels that never pair up, and a good client served meanwhile.
#include <thread>
#include <vector>

#include "tests/tools/lan/HislipClient.h"

using namespace LbLanTest;

namespace {

constexpr std::uint64_t SERVER_MAX = 4096;
constexpr int MAX_LINKS = 12;

class HislipFaults : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        CHislipOptions options;
        options.m_nMaxMessage = SERVER_MAX;
        options.m_nAsyncDeadlineMs = 2000; // long enough to open MAX_LINKS channels under Wine
        s_pcGateway = new CHislipGateway(options, MAX_LINKS);
    }
    static void TearDownTestSuite()
    {
        delete s_pcGateway;
        s_pcGateway = nullptr;
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_pcGateway->ok()); }
    unsigned port() const { return s_pcGateway->port(); }
    bool served()
    {
        CClient good(port());
        return good.ok() && good.query("*IDN?\n").find(",100000,") != std::string::npos;
    }
    static CHislipGateway* s_pcGateway;
};
CHislipGateway* HislipFaults::s_pcGateway = nullptr;

TEST_F(HislipFaults, UnknownAndMisplacedMessagesAreErrorsAndTheSessionGoesOn)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    struct {
        bool m_bSync;
        std::uint8_t m_nType;
        std::uint8_t m_nCode;
    } cases[] = {
        {true, 26, 1},                // a later version's message (descriptors, TLS, SASL ...)
        {true, 1, 1},                 // the server's own message
        {false, 30, 1},               //
        {true, 200, 3},               // vendor specific
        {true, T_LOCK, 1},            // an asynchronous message on the synchronous channel
        {false, T_DATA_END, 1},       // and the other way round
        {false, T_STATUS_RESPONSE, 1} //
    };
    for (const auto& k : cases) {
        CChannel& channel = k.m_bSync ? c.m_cSync : c.m_cAsync;
        channel.send(k.m_nType, 0, 0, "ignored payload");
        CMsg m = k.m_bSync ? channel.receive() : c.receiveAsync();
        EXPECT_EQ(T_ERROR, m.m_nType) << int(k.m_nType);
        EXPECT_EQ(k.m_nCode, m.m_nControl) << int(k.m_nType);
    }
    CMsg m = c.async(T_LOCK, 7, 0); // no such control code
    EXPECT_EQ(T_ERROR, m.m_nType);
    EXPECT_EQ(2, m.m_nControl);
    EXPECT_EQ(T_REMOTE_LOCAL_RESPONSE, c.async(T_REMOTE_LOCAL, 1, 0).m_nType);
    EXPECT_NE(std::string::npos, c.query("*IDN?\n").find(",100000,"));
}

TEST_F(HislipFaults, MessageAboveTheMaximumIsRefusedAndItsPayloadDropped)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    c.m_cSync.send(T_DATA_END, 0, FIRST_ID, std::string(SERVER_MAX + 1, 'x'));
    CMsg m = c.m_cSync.receive();
    EXPECT_EQ(T_ERROR, m.m_nType);
    EXPECT_EQ(4, m.m_nControl);
    // Pieces that together grow too large: refused at the piece that crosses the maximum.
    c.m_cSync.send(T_DATA, 0, FIRST_ID + 2, std::string(SERVER_MAX, 'x'));
    c.m_cSync.send(T_DATA_END, 0, FIRST_ID + 4, "y");
    m = c.m_cSync.receive();
    EXPECT_EQ(T_ERROR, m.m_nType);
    EXPECT_EQ(4, m.m_nControl);
    c.m_nNextId = FIRST_ID + 6;
    EXPECT_NE(std::string::npos, c.query("*IDN?\n").find(",100000,"));

    // A payload of 2^63 bytes is answered at once and read away as it comes, never held.
    c.m_cSync.sendRaw(frame(T_DATA_END, 0, FIRST_ID, "", 1ull << 63));
    m = c.m_cSync.receive();
    EXPECT_EQ(T_ERROR, m.m_nType);
    EXPECT_EQ(4, m.m_nControl);
    std::string chunk(65536, 'z');
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(c.m_cSync.sendRaw(chunk));
    EXPECT_TRUE(served());
}

TEST_F(HislipFaults, BadHeaderClosesBothChannels)
{
    CClient c(port());
    ASSERT_TRUE(c.ok());
    c.m_cSync.sendRaw("XS" + frame(T_DATA_END, 0, FIRST_ID, "*IDN?\n").substr(2));
    CMsg m = c.m_cSync.receive();
    EXPECT_EQ(T_FATAL, m.m_nType);
    EXPECT_EQ(1, m.m_nControl);
    EXPECT_TRUE(c.m_cSync.closedByServer());
    m = c.receiveAsync();
    EXPECT_EQ(T_FATAL, m.m_nType);
    EXPECT_TRUE(c.m_cAsync.closedByServer());

    CChannel first(port()); // a bad prologue as the very first message
    first.sendRaw(std::string(16, 'G'));
    EXPECT_EQ(1, first.receive().m_nControl);
    EXPECT_TRUE(first.closedByServer());
    EXPECT_TRUE(served());
}

TEST_F(HislipFaults, InitializationOutOfOrderIsFatal)
{
    CChannel data(port()); // anything but an initialisation first
    data.send(T_DATA_END, 0, FIRST_ID, "*IDN?\n");
    CMsg m = data.receive();
    EXPECT_EQ(T_FATAL, m.m_nType);
    EXPECT_EQ(3, m.m_nControl);
    EXPECT_TRUE(data.closedByServer());

    CClient twice(port());
    ASSERT_TRUE(twice.ok());
    twice.m_cSync.send(T_INITIALIZE, 0, 0x01000000, "hislip0");
    EXPECT_EQ(3, twice.m_cSync.receive().m_nControl);
    EXPECT_TRUE(twice.m_cSync.closedByServer());
    EXPECT_TRUE(twice.m_cAsync.closedByServer());

    CClient peerFatal(port()); // the client's own FatalError ends the session too
    ASSERT_TRUE(peerFatal.ok());
    peerFatal.m_cSync.send(T_FATAL, 0, 0, "client gives up");
    EXPECT_TRUE(peerFatal.m_cAsync.closedByServer());
}

TEST_F(HislipFaults, DataBeforeTheAsyncChannelIsFatal)
{
    CChannel sync(port());
    sync.send(T_INITIALIZE, 0, 0x01000000, "hislip0");
    ASSERT_EQ(T_INITIALIZE_RESPONSE, sync.receive().m_nType);
    sync.send(T_DATA_END, 0, FIRST_ID, "*IDN?\n");
    CMsg m = sync.receive();
    EXPECT_EQ(T_FATAL, m.m_nType);
    EXPECT_EQ(2, m.m_nControl);
    EXPECT_TRUE(sync.closedByServer());
}

TEST_F(HislipFaults, SyncChannelsWhoseAsyncChannelNeverComesAreClosed)
{
    // As many as inst1 takes links: the next one is refused as a client too many.
    std::vector<std::unique_ptr<CChannel>> waiting;
    for (int i = 0; i < MAX_LINKS; ++i) {
        waiting.emplace_back(new CChannel(port()));
        waiting.back()->send(T_INITIALIZE, 0, 0x01000000, "hislip1");
        ASSERT_EQ(T_INITIALIZE_RESPONSE, waiting.back()->receive().m_nType);
    }
    CChannel beyond(port());
    beyond.send(T_INITIALIZE, 0, 0x01000000, "hislip1");
    CMsg refused = beyond.receive();
    EXPECT_EQ(T_FATAL, refused.m_nType);
    EXPECT_EQ(4, refused.m_nControl);
    EXPECT_TRUE(served()); // meanwhile
    for (auto& channel : waiting)
        EXPECT_TRUE(channel->closedByServer());
    // Clients that only probe (close after the response) leave nothing behind: their links go
    // as soon as the server sees them close, so every one of these finds a link free.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    for (int i = 0; i < 3 * MAX_LINKS; ++i) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the probes' links are not freed";
        CChannel probe(port());
        probe.send(T_INITIALIZE, 0, 0x01000000, "");
        CMsg m = probe.receive();
        if (m.m_nType == T_FATAL && m.m_nControl == 4) { // the server has not seen the last ones go yet
            --i;
            continue;
        }
        ASSERT_EQ(T_INITIALIZE_RESPONSE, m.m_nType);
    }
    EXPECT_TRUE(served());
}

TEST_F(HislipFaults, SlowAndSilentClientsDoNotHoldUpOthers)
{
    // One byte at a time, with a good client served between the bytes.
    CClient slow(port());
    ASSERT_TRUE(slow.ok());
    std::string message = frame(T_DATA_END, 0, FIRST_ID, "*IDN?\n");
    for (std::size_t i = 0; i < message.size(); ++i) {
        ASSERT_TRUE(slow.m_cSync.sendRaw(message.substr(i, 1)));
        if (i % 8 == 0) {
            EXPECT_TRUE(served());
        }
    }
    EXPECT_NE(std::string::npos, slow.read().find(",100000,"));

    // A client that never reads its replies: the others are served.
    CClient deaf(port());
    ASSERT_TRUE(deaf.ok());
    for (int i = 0; i < 50; ++i)
        deaf.write("*IDN?\n");
    EXPECT_TRUE(served());
}

TEST(HislipIdle, ASessionIsIdleOnlyWhenBothChannelsAre)
{
    CHislipGateway gateway(CHislipOptions(), 16, 1);
    ASSERT_TRUE(gateway.ok());
    CClient busy(gateway.port());
    CClient silent(gateway.port());
    ASSERT_TRUE(busy.ok() && silent.ok());
    // Queries on the synchronous channel for two and a half idle time-outs; the asynchronous
    // channel says nothing meanwhile and stays open with it.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until)
        ASSERT_NE(std::string::npos, busy.query("*IDN?\n").find(",100000,"));
    EXPECT_EQ(T_STATUS_RESPONSE, busy.async(T_STATUS_QUERY, 0, 0).m_nType);
    EXPECT_TRUE(silent.m_cSync.closedByServer());
    EXPECT_TRUE(silent.m_cAsync.closedByServer());
}

} // namespace
