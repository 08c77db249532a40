// Fuzzes what a HiSLIP client can send on one channel: the input is the TCP stream, read message
// by message as the server reads it (a payload above the limit refused from its header and read
// away, never held), each message classified for both channels, an Initialize's sub-address
// mapped to a device, and every message written again and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/lan/hislip/HislipMessage.h"

using namespace LbPmxLan;

namespace {

// Small, so that payloads above it are common in short inputs.
constexpr std::uint64_t FUZZ_MAX_PAYLOAD = 256;

void roundTrip(const CHislipMessage& message)
{
    std::string encoded = hislipMessage(message.m_cHeader.m_nType, message.m_cHeader.m_nControl,
                                        message.m_cHeader.m_nParameter, message.m_strPayload);
    std::size_t at = 0;
    auto read = [&](void* p, std::size_t n) {
        if (n > encoded.size() - at)
            return false;
        std::memcpy(p, encoded.data() + at, n);
        at += n;
        return true;
    };
    CHislipMessage again;
    if (readHislipMessage(read, FUZZ_MAX_PAYLOAD, again) != EHislipRead::Message ||
        again.m_cHeader.m_nType != message.m_cHeader.m_nType ||
        again.m_cHeader.m_nControl != message.m_cHeader.m_nControl ||
        again.m_cHeader.m_nParameter != message.m_cHeader.m_nParameter || again.m_strPayload != message.m_strPayload ||
        at != encoded.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    auto read = [&](void* p, std::size_t n) {
        if (n > size - at)
            return false;
        std::memcpy(p, data + at, n);
        at += n;
        return true;
    };
    CHislipMessage message;
    for (;;) {
        EHislipRead got = readHislipMessage(read, FUZZ_MAX_PAYLOAD, message);
        if (got == EHislipRead::Closed || got == EHislipRead::BadHeader)
            break;
        if (got == EHislipRead::TooLarge) {
            if (!message.m_strPayload.empty()) // refused from its header: nothing of it is held
                __builtin_trap();
            if (!discardHislipPayload(read, message.m_cHeader.m_nLength))
                break;
            continue;
        }
        if (message.m_strPayload.size() > FUZZ_MAX_PAYLOAD)
            __builtin_trap();
        std::uint8_t type = message.m_cHeader.m_nType;
        EHislipVerdict sync = classifyHislip(type, EHislipChannel::Sync);
        EHislipVerdict async = classifyHislip(type, EHislipChannel::Async);
        // No type is served on both channels but the two error messages.
        if (sync == EHislipVerdict::Accept && async == EHislipVerdict::Accept && type != HISLIP_ERROR &&
            type != HISLIP_FATAL_ERROR)
            __builtin_trap();
        std::string device;
        if (type == HISLIP_INITIALIZE && hislipDevice(message.m_strPayload, device) &&
            device.compare(0, 4, "inst") != 0)
            __builtin_trap();
        roundTrip(message);
    }
    return 0;
}
