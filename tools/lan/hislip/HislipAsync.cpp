// The asynchronous channel: locks, status byte, device clear, maximum message size,
// remote/local control, and the service requests of the session's sensor.
#include <algorithm>
#include <chrono>

#include "tools/lan/hislip/HislipSession.h"
#include "tools/lan/transport/Log.h"

namespace LbPmxLan {

namespace {

// AsyncLock control codes and AsyncLockResponse answers.
constexpr std::uint8_t LOCK_RELEASE = 0;
constexpr std::uint8_t LOCK_REQUEST = 1;
constexpr std::uint8_t LOCK_FAILED = 0;
constexpr std::uint8_t LOCK_GRANTED = 1;
constexpr std::uint8_t LOCK_RELEASED_EXCLUSIVE = 1;
constexpr std::uint8_t LOCK_RELEASED_SHARED = 2;
constexpr std::uint8_t LOCK_ERROR = 3;
// A shared lock's key is a VISA access key: shorter than VI_FIND_BUFLEN.
constexpr std::size_t LONGEST_LOCK_KEY = VI_FIND_BUFLEN - 1;
// How long a release waits for the synchronous channel to finish the message it names.
constexpr std::chrono::milliseconds RELEASE_WAIT(2000);
constexpr std::size_t MAX_SIZE_PAYLOAD = 8;

std::uint8_t lockRequest(CHislipSession& session, CConnection& connection, const CHislipMessage& message)
{
    const std::string& key = message.m_strPayload;
    bool shared = !key.empty();
    if (key.size() > LONGEST_LOCK_KEY || key.find('\0') != std::string::npos)
        return LOCK_ERROR;
    if (shared ? session.m_bShared.load() : session.m_bExclusive.load())
        return LOCK_ERROR; // held already
    auto deadline = Clock::now() + std::chrono::milliseconds(message.m_cHeader.m_nParameter);
    long error = VXI11_LOCKED;
    for (;;) {
        auto left = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        unsigned long slice = static_cast<unsigned long>(std::min<long long>(left, HISLIP_SLICE_MS));
        // Slices, so that the synchronous channel's I/O goes on while this lock waits.
        session.withLink([&](CLink& link) { error = link.lock(slice, left > 0, shared ? &key : nullptr); });
        if (error != VXI11_LOCKED || left == 0 || connection.peerGone())
            break;
    }
    if (error == VXI11_OK)
        (shared ? session.m_bShared : session.m_bExclusive) = true;
    return error == VXI11_OK ? LOCK_GRANTED : error == VXI11_LOCKED ? LOCK_FAILED : LOCK_ERROR;
}

std::uint8_t lockRelease(CHislipSession& session, std::uint32_t lastId)
{
    {
        // The release comes after the message it names: while the synchronous channel works
        // on messages, it waits (a while) for that one to be done.
        std::unique_lock<std::mutex> guard(session.m_cMutex);
        session.m_cDone.wait_for(guard, RELEASE_WAIT, [&] { return !session.m_bBusy || session.m_nDone == lastId; });
    }
    std::uint8_t answer = LOCK_ERROR;
    session.withLink([&](CLink& link) {
        if (!link.holdsLock(false) && !link.holdsLock(true))
            return;
        answer = link.holdsLock(false) ? LOCK_RELEASED_EXCLUSIVE : LOCK_RELEASED_SHARED;
        link.unlock();
        (answer == LOCK_RELEASED_EXCLUSIVE ? session.m_bExclusive : session.m_bShared) = false;
    });
    return answer;
}

} // namespace

void serveHislipAsync(CHislipServer::CState& state, CConnection& connection, const CHislipMessage& first)
{
    std::uint16_t id = static_cast<std::uint16_t>(first.m_cHeader.m_nParameter & HISLIP_SESSION_MASK);
    std::shared_ptr<CHislipSession> session = state.bind(id);
    if (!session) {
        // Only this connection closes: another client's session is not ended by a wrong id.
        state.m_cLog.limited(state.m_cLines, "hislip: %s named session %u, which waits for no asynchronous channel",
                             connection.peerText().c_str(), id);
        std::string fatal = hislipMessage(HISLIP_FATAL_ERROR, HISLIP_FATAL_INVALID_INIT, 0, "no such session");
        connection.writeAll(fatal.data(), fatal.size());
        return;
    }
    std::shared_ptr<CHislipOut> out = session->m_pcAsync;
    // Every session of a sensor hears its service requests. The status byte is not read here
    // (that would take the sensor's turn on the runtime's event thread and consume the request):
    // the message carries the request-service bit, the client's status query reads the byte.
    session->withLink([out](CLink& link) {
        link.enableSrq(true, [out] { out->send(hislipMessage(HISLIP_ASYNC_SERVICE_REQUEST, HISLIP_STB_RQS, 0)); });
    });
    // Answered once service requests are heard (a request right after it reaches the client),
    // and before any of them.
    out->attach(&connection, hislipMessage(HISLIP_ASYNC_INITIALIZE_RESPONSE, 0, HISLIP_VENDOR_ID));

    CHislipMessage message;
    while (nextHislipMessage(state, connection, EHislipChannel::Async, session.get(), message)) {
        const CHislipHeader& header = message.m_cHeader;
        if (message.m_bTooLarge)
            continue; // answered already
        switch (header.m_nType) {
        case HISLIP_ASYNC_INITIALIZE:
            session->fatal(HISLIP_FATAL_INVALID_INIT, "already initialized");
            break;
        case HISLIP_ASYNC_MAXIMUM_MESSAGE_SIZE: {
            if (message.m_strPayload.size() == MAX_SIZE_PAYLOAD) {
                std::uint64_t size = 0;
                for (char c : message.m_strPayload)
                    size = (size << 8) | static_cast<unsigned char>(c);
                session->m_nClientMax = size;
            }
            std::string own(MAX_SIZE_PAYLOAD, '\0');
            for (std::size_t i = 0; i < MAX_SIZE_PAYLOAD; ++i)
                own[i] = static_cast<char>(state.m_cOptions.m_nMaxMessage >> (56 - 8 * i));
            out->send(hislipMessage(HISLIP_ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, 0, 0, own));
            break;
        }
        case HISLIP_ASYNC_LOCK:
            if (header.m_nControl == LOCK_REQUEST)
                out->send(hislipMessage(HISLIP_ASYNC_LOCK_RESPONSE, lockRequest(*session, connection, message), 0));
            else if (header.m_nControl == LOCK_RELEASE)
                out->send(hislipMessage(HISLIP_ASYNC_LOCK_RESPONSE, lockRelease(*session, header.m_nParameter), 0));
            else
                out->send(hislipMessage(HISLIP_ERROR, HISLIP_ERROR_UNKNOWN_CONTROL, 0, "unrecognized control code"));
            break;
        case HISLIP_ASYNC_LOCK_INFO: {
            ViAccessMode mode = VI_NO_LOCK;
            session->withLink([&mode](CLink& link) { mode = link.lockState(); });
            unsigned holders = state.lockHolders(session->m_nSensor);
            if (mode != VI_NO_LOCK && holders == 0)
                holders = 1; // a client of another protocol holds it
            out->send(hislipMessage(HISLIP_ASYNC_LOCK_INFO_RESPONSE,
                                    mode == VI_EXCLUSIVE_LOCK ? HISLIP_LOCK_INFO_EXCLUSIVE : 0, holders));
            break;
        }
        case HISLIP_ASYNC_STATUS_QUERY: {
            if (header.m_nControl & HISLIP_RMT_DELIVERED)
                session->m_bMav = false;
            unsigned char stb = 0;
            session->withLink([&stb](CLink& link) {
                if (link.readStb(HISLIP_IO_TIMEOUT_MS, 0, false, stb) != VXI11_OK)
                    stb = 0;
            });
            // MAV is the server's: a reply went out that the client has not reported delivered.
            stb = static_cast<unsigned char>((stb & ~HISLIP_STB_MAV) | (session->m_bMav ? HISLIP_STB_MAV : 0));
            out->send(hislipMessage(HISLIP_ASYNC_STATUS_RESPONSE, stb, 0));
            break;
        }
        case HISLIP_ASYNC_REMOTE_LOCAL_CONTROL:
            // A sensor has no front panel to lock out: every request is acknowledged.
            out->send(hislipMessage(HISLIP_ASYNC_REMOTE_LOCAL_RESPONSE, 0, 0));
            break;
        case HISLIP_ASYNC_DEVICE_CLEAR:
            // The synchronous channel drops its pending reply and input until DeviceClearComplete.
            session->m_bClearing = true;
            out->send(hislipMessage(HISLIP_ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, 0, 0));
            break;
        default:
            break;
        }
    }
    session->closeBoth();
    out->detach();
}

} // namespace LbPmxLan
