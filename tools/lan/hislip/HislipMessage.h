// HiSLIP framing without sockets or sensors: the 16-byte message header (prologue "HS", type,
// control code, 32-bit parameter, 64-bit payload length, big-endian), the message types and
// error codes, which channel a client may send each type on, the sub-address of a session, and
// a reader that takes messages off any byte source. A payload above the reader's limit is read
// and thrown away in small pieces, never held whole. The fuzz target drives this part alone.
#ifndef LBPMX_LAN_HISLIPMESSAGE_H
#define LBPMX_LAN_HISLIPMESSAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace LbPmxLan {

enum EHislipType : std::uint8_t {
    HISLIP_INITIALIZE = 0,
    HISLIP_INITIALIZE_RESPONSE = 1,
    HISLIP_FATAL_ERROR = 2,
    HISLIP_ERROR = 3,
    HISLIP_ASYNC_LOCK = 4,
    HISLIP_ASYNC_LOCK_RESPONSE = 5,
    HISLIP_DATA = 6,
    HISLIP_DATA_END = 7,
    HISLIP_DEVICE_CLEAR_COMPLETE = 8,
    HISLIP_DEVICE_CLEAR_ACKNOWLEDGE = 9,
    HISLIP_ASYNC_REMOTE_LOCAL_CONTROL = 10,
    HISLIP_ASYNC_REMOTE_LOCAL_RESPONSE = 11,
    HISLIP_TRIGGER = 12,
    HISLIP_INTERRUPTED = 13,
    HISLIP_ASYNC_INTERRUPTED = 14,
    HISLIP_ASYNC_MAXIMUM_MESSAGE_SIZE = 15,
    HISLIP_ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE = 16,
    HISLIP_ASYNC_INITIALIZE = 17,
    HISLIP_ASYNC_INITIALIZE_RESPONSE = 18,
    HISLIP_ASYNC_DEVICE_CLEAR = 19,
    HISLIP_ASYNC_SERVICE_REQUEST = 20,
    HISLIP_ASYNC_STATUS_QUERY = 21,
    HISLIP_ASYNC_STATUS_RESPONSE = 22,
    HISLIP_ASYNC_DEVICE_CLEAR_ACKNOWLEDGE = 23,
    HISLIP_ASYNC_LOCK_INFO = 24,
    HISLIP_ASYNC_LOCK_INFO_RESPONSE = 25,
    HISLIP_FIRST_VENDOR_TYPE = 128
};

// FatalError codes (both channels are closed after it).
enum EHislipFatal : std::uint8_t {
    HISLIP_FATAL_UNIDENTIFIED = 0,
    HISLIP_FATAL_BAD_HEADER = 1,
    HISLIP_FATAL_NO_CHANNEL_PAIR = 2,
    HISLIP_FATAL_INVALID_INIT = 3,
    HISLIP_FATAL_TOO_MANY_CLIENTS = 4
};

// Error codes (the errant message is dropped, the session goes on).
enum EHislipError : std::uint8_t {
    HISLIP_ERROR_UNIDENTIFIED = 0,
    HISLIP_ERROR_UNKNOWN_TYPE = 1,
    HISLIP_ERROR_UNKNOWN_CONTROL = 2,
    HISLIP_ERROR_UNKNOWN_VENDOR = 3,
    HISLIP_ERROR_TOO_LARGE = 4
};

constexpr std::size_t HISLIP_HEADER_SIZE = 16;
constexpr std::uint16_t HISLIP_VERSION = 0x0100; // protocol version 1.0, as major << 8 | minor
// Initialize and InitializeResponse carry the version in the parameter's upper half; the lower
// half is the client's vendor id, then the session id (which AsyncInitialize names alone).
constexpr unsigned HISLIP_VERSION_SHIFT = 16;
constexpr std::uint32_t HISLIP_SESSION_MASK = 0xFFFFu;
constexpr std::uint8_t HISLIP_LOCK_INFO_EXCLUSIVE = 1; // AsyncLockInfoResponse: an exclusive lock is held
constexpr std::uint16_t HISLIP_VENDOR_ID = ('L' << 8) | 'B';
constexpr std::size_t HISLIP_MAX_SUBADDRESS = 256;
constexpr std::uint32_t HISLIP_FIRST_MESSAGE_ID = 0xFFFFFF00u; // then in steps of 2, wrapping
constexpr std::uint8_t HISLIP_RMT_DELIVERED = 0x01;            // control code bit of Data, DataEnd, Trigger
constexpr std::uint8_t HISLIP_STB_MAV = 0x10;                  // message available, in the status byte
constexpr std::uint8_t HISLIP_STB_RQS = 0x40;                  // request service, in the status byte

struct CHislipHeader {
    std::uint8_t m_nType = 0;
    std::uint8_t m_nControl = 0;
    std::uint32_t m_nParameter = 0;
    std::uint64_t m_nLength = 0;
};

struct CHislipMessage {
    CHislipHeader m_cHeader;
    std::string m_strPayload;
    bool m_bTooLarge = false; // refused already: the header alone, its payload dropped
};

// False when the bytes do not start with the prologue.
bool decodeHislipHeader(const unsigned char (&bytes)[HISLIP_HEADER_SIZE], CHislipHeader& header);
// The whole message (header and payload), appended to `out`.
void encodeHislipMessage(std::uint8_t type, std::uint8_t control, std::uint32_t parameter, const char* payload,
                         std::size_t size, std::string& out);
std::string hislipMessage(std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                          const std::string& payload = std::string());

enum class EHislipChannel { Sync, Async };

// What to do with a message a client sent on `channel`: accept it, or answer Error with this code.
enum class EHislipVerdict { Accept, UnknownType, VendorType, WrongChannel };
EHislipVerdict classifyHislip(std::uint8_t type, EHislipChannel channel);

// "hislipN" (case ignored, N decimal without sign) is "instN"; an empty sub-address is "inst0".
// False for anything else.
bool hislipDevice(const std::string& subAddress, std::string& device);

// The next message id after `id` (steps of 2, wrapping at 32 bits).
inline std::uint32_t nextHislipId(std::uint32_t id)
{
    return id + 2u;
}

enum class EHislipRead {
    Message,   // a whole message
    TooLarge,  // a message above the limit: its header read, its payload not (see discardHislipPayload)
    BadHeader, // the prologue is wrong
    Closed     // the source ended (in a message or between messages)
};

// Reads exactly `size` bytes into `data`; false when the source ends first.
typedef std::function<bool(void* data, std::size_t size)> FHislipReadExact;

// Reads one message whose payload may be at most maxPayload bytes (TooLarge: the header alone).
EHislipRead readHislipMessage(const FHislipReadExact& read, std::uint64_t maxPayload, CHislipMessage& message);
// Reads and drops `length` bytes in small pieces; false when the source ends first.
bool discardHislipPayload(const FHislipReadExact& read, std::uint64_t length);

} // namespace LbPmxLan

#endif
