#include "tools/lan/rawsocket/SocketListener.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "tools/lan/core/Answer.h"
#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/core/Gateway.h"
#include "tools/lan/transport/Counters.h"
#include "tools/lan/rawsocket/LineReader.h"

namespace LbPmxLan {

namespace {

// Time a socket client's command or query may take; sockets have no per-call timeout.
constexpr unsigned long SOCKET_IO_TIMEOUT_MS = 5000;
constexpr std::size_t ANSWER_CHUNK = 65536;
constexpr std::size_t MAX_ANSWER = 16 * 1048576;

unsigned long remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<unsigned long>(left) : 0;
}

// Reads one whole answer; false when none came.
bool readAnswer(CLink& link, CConnection& connection, std::string& answer)
{
    answer.clear();
    std::string chunk;
    long reason = 0;
    do {
        if (link.read(
                ANSWER_CHUNK, SOCKET_IO_TIMEOUT_MS, 0, false, -1, [&] { return connection.peerGone(); }, chunk,
                reason) != VXI11_OK) {
            return !answer.empty();
        }
        answer += chunk;
    } while ((reason & VXI11_REASON_END) == 0 && answer.size() < MAX_ANSWER);
    return true;
}

// `lines` keeps the lines of every connection (connected, malformed, ...) within the listener's budget.
void serveSocket(CGateway& gateway, unsigned index, CConnection& connection, CLanLog& log, CLogBudget& lines)
{
    long error = VXI11_OK;
    std::unique_ptr<CLink> link = gateway.open("inst" + std::to_string(index), error);
    if (!link) {
        const char* text =
            error == VXI11_OUT_OF_RESOURCES ? "ERROR: link limit reached\n" : "ERROR: sensor not available\n";
        // Counted before the client is told, so that what it sees next includes it.
        if (error == VXI11_OUT_OF_RESOURCES)
            protocolCounters(EProtocol::Socket).refused(ERefusal::Limit); // the sensor's link limit
        connection.writeAll(text, std::strlen(text));
        log.limited(lines, "socket inst%u: %s refused (error %ld)", index, connection.peerText().c_str(), error);
        return;
    }
    log.limited(lines, "socket inst%u: %s connected", index, connection.peerText().c_str());
    link->setGone([&connection] { return connection.peerGone(); });
    CLogBudget failures; // a client may send thousands of lines the sensor refuses
    CLineReader reader;
    std::string line;
    std::string answer;
    char buffer[4096];
    for (;;) {
        CLineReader::EResult result;
        while ((result = reader.next(line)) == CLineReader::RESULT_LINE) {
            if (line.empty())
                continue;
            CRequestTimer timer(EProtocol::Socket); // until the answer is ready
            std::string command = line + "\n";
            unsigned long written = 0;
            bool answered = false;
            EAnswer expects = answerOf(line);
            bool query = expects == EAnswer::Now;
            // The write and the read of its answer hold the sensor's turn together, so that
            // another client's query cannot take this answer or slip in between. A line that
            // expects an answer (a query, INIT) and is refused by another client's VISA lock
            // waits for the lock to end, within the socket's I/O time-out, as the socket has no
            // way to say "locked": refused at once, its answer would be a silence. Any other
            // command is refused at once (and logged), as it always was.
            long status = VXI11_OK;
            Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(SOCKET_IO_TIMEOUT_MS);
            for (;;) {
                status = link->beginTurn(remainingMs(deadline));
                if (status != VXI11_OK)
                    break;
                std::uint64_t releases = link->releases();
                status = link->write(command.data(), command.size(), remainingMs(deadline), 0, false, written);
                answered = status == VXI11_OK && query && readAnswer(*link, connection, answer);
                link->endTurn(); // itself a release
                if (status != VXI11_LOCKED || expects == EAnswer::None ||
                    !link->waitRelease(releases + 1, remainingMs(deadline)))
                    break;
            }
            if (status != VXI11_OK) {
                log.limited(failures, "socket inst%u: \"%s\" failed (error %ld)", index, logText(line).c_str(), status);
            }
            if (status != VXI11_OK || (query && !answered)) {
                if (link->sensorGone()) {
                    // Closing tells the client; a new connection gets a session on the sensor.
                    log.line("socket inst%u: %s closed, the sensor's session is gone", index,
                             connection.peerText().c_str());
                    return;
                }
            } else if (answered) {
                answer += '\n';
                timer.done();
                if (!connection.writeAll(answer.data(), answer.size()))
                    return;
            }
        }
        if (result == CLineReader::RESULT_MALFORMED) {
            static const char text[] = "ERROR: malformed input\n";
            connection.writeAll(text, sizeof text - 1);
            log.limited(lines, "socket inst%u: %s sent malformed input, connection closed", index,
                        connection.peerText().c_str());
            return;
        }
        std::size_t n = connection.readSome(buffer, sizeof buffer);
        if (n == 0)
            break;
        reader.feed(buffer, n);
    }
    log.limited(lines, "socket inst%u: %s disconnected", index, connection.peerText().c_str());
}

} // namespace

CSocketListeners::CSocketListeners(CGateway& gateway, const CLanConfig& config, CLanLog& log)
    : m_cGateway(gateway), m_cConfig(config), m_cLog(log)
{
}

CSocketListeners::~CSocketListeners()
{
    stop();
}

bool CSocketListeners::update()
{
    bool ok = true;
    std::lock_guard<std::mutex> guard(m_cMutex);
    for (const CSensor& sensor : m_cGateway.scan()) {
        unsigned index = sensor.m_nIndex;
        if (m_mapListeners.count(index))
            continue;
        std::unique_ptr<CListener> listener(
            new CListener("socket inst" + std::to_string(index), m_cLog, m_cConfig.m_cAllow, m_cConfig.m_nIdleSeconds));
        listener->setProtocol(EProtocol::Socket);
        listener->setRefusal("ERROR: connection limit reached\n");
        CGateway& gateway = m_cGateway;
        CLanLog& log = m_cLog;
        CLogBudget& lines = listener->connectionLines();
        if (!listener->start(
                m_cConfig.m_vecBind, m_cConfig.m_nSocketPort + index,
                [&gateway, &log, &lines, index](CConnection& c) { serveSocket(gateway, index, c, log, lines); })) {
            ok = false;
            continue;
        }
        m_cLog.line("raw socket of inst%u (%s) on %s", index, sensor.m_strSerial.c_str(),
                    endpointsText(m_cConfig.m_vecBind, listener->port()).c_str());
        m_mapListeners[index] = std::move(listener);
    }
    return ok;
}

void CSocketListeners::stop()
{
    std::lock_guard<std::mutex> guard(m_cMutex);
    for (auto& entry : m_mapListeners)
        entry.second->stop();
    m_mapListeners.clear();
}

} // namespace LbPmxLan
