#include "tools/lan/hislip/HislipMessage.h"

#include <algorithm>
#include <cctype>

namespace LbPmxLan {

namespace {

// The piece a payload too large to keep is read and dropped in.
constexpr std::size_t DISCARD_PIECE = 4096;
const char* const SUBADDRESS_PREFIX = "hislip";
// Sensor numbers beyond this are no sensor of any gateway (and keep the number in range).
constexpr std::size_t LONGEST_SENSOR_NUMBER = 6;

} // namespace

bool decodeHislipHeader(const unsigned char (&bytes)[HISLIP_HEADER_SIZE], CHislipHeader& header)
{
    if (bytes[0] != 'H' || bytes[1] != 'S')
        return false;
    header.m_nType = bytes[2];
    header.m_nControl = bytes[3];
    header.m_nParameter = 0;
    for (int i = 4; i < 8; ++i)
        header.m_nParameter = (header.m_nParameter << 8) | bytes[i];
    header.m_nLength = 0;
    for (int i = 8; i < 16; ++i)
        header.m_nLength = (header.m_nLength << 8) | bytes[i];
    return true;
}

void encodeHislipMessage(std::uint8_t type, std::uint8_t control, std::uint32_t parameter, const char* payload,
                         std::size_t size, std::string& out)
{
    char header[HISLIP_HEADER_SIZE] = {'H', 'S', static_cast<char>(type), static_cast<char>(control)};
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<char>(parameter >> (24 - 8 * i));
    std::uint64_t length = size;
    for (int i = 0; i < 8; ++i)
        header[8 + i] = static_cast<char>(length >> (56 - 8 * i));
    out.append(header, HISLIP_HEADER_SIZE);
    out.append(payload, size);
}

std::string hislipMessage(std::uint8_t type, std::uint8_t control, std::uint32_t parameter, const std::string& payload)
{
    std::string out;
    encodeHislipMessage(type, control, parameter, payload.data(), payload.size(), out);
    return out;
}

EHislipVerdict classifyHislip(std::uint8_t type, EHislipChannel channel)
{
    if (type >= HISLIP_FIRST_VENDOR_TYPE)
        return EHislipVerdict::VendorType;
    switch (type) {
    case HISLIP_FATAL_ERROR:
    case HISLIP_ERROR:
        return EHislipVerdict::Accept;
    case HISLIP_INITIALIZE:
    case HISLIP_DATA:
    case HISLIP_DATA_END:
    case HISLIP_DEVICE_CLEAR_COMPLETE:
    case HISLIP_TRIGGER:
        return channel == EHislipChannel::Sync ? EHislipVerdict::Accept : EHislipVerdict::WrongChannel;
    case HISLIP_ASYNC_LOCK:
    case HISLIP_ASYNC_REMOTE_LOCAL_CONTROL:
    case HISLIP_ASYNC_MAXIMUM_MESSAGE_SIZE:
    case HISLIP_ASYNC_INITIALIZE:
    case HISLIP_ASYNC_DEVICE_CLEAR:
    case HISLIP_ASYNC_STATUS_QUERY:
    case HISLIP_ASYNC_LOCK_INFO:
        return channel == EHislipChannel::Async ? EHislipVerdict::Accept : EHislipVerdict::WrongChannel;
    default:
        // The server's own messages, and later versions' (descriptors, TLS, SASL): unknown here.
        return EHislipVerdict::UnknownType;
    }
}

bool hislipDevice(const std::string& subAddress, std::string& device)
{
    if (subAddress.empty()) {
        device = "inst0";
        return true;
    }
    std::size_t prefix = std::char_traits<char>::length(SUBADDRESS_PREFIX);
    if (subAddress.size() <= prefix || subAddress.size() > prefix + LONGEST_SENSOR_NUMBER)
        return false;
    for (std::size_t i = 0; i < prefix; ++i) {
        if (std::tolower(static_cast<unsigned char>(subAddress[i])) != SUBADDRESS_PREFIX[i])
            return false;
    }
    std::string number = subAddress.substr(prefix);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    device = "inst" + std::to_string(std::stoul(number)); // "hislip01" is inst1, as VISA reads it
    return true;
}

bool discardHislipPayload(const FHislipReadExact& read, std::uint64_t length)
{
    char piece[DISCARD_PIECE];
    while (length > 0) {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof piece));
        if (!read(piece, take))
            return false;
        length -= take;
    }
    return true;
}

EHislipRead readHislipMessage(const FHislipReadExact& read, std::uint64_t maxPayload, CHislipMessage& message)
{
    unsigned char bytes[HISLIP_HEADER_SIZE];
    message.m_strPayload.clear();
    message.m_bTooLarge = false;
    if (!read(bytes, sizeof bytes))
        return EHislipRead::Closed;
    if (!decodeHislipHeader(bytes, message.m_cHeader))
        return EHislipRead::BadHeader;
    std::uint64_t length = message.m_cHeader.m_nLength;
    if (length > maxPayload)
        return EHislipRead::TooLarge;
    message.m_strPayload.resize(static_cast<std::size_t>(length));
    if (length > 0 && !read(&message.m_strPayload[0], message.m_strPayload.size()))
        return EHislipRead::Closed;
    return EHislipRead::Message;
}

} // namespace LbPmxLan
