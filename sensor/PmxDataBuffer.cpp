#include "sensor/PmxDataBuffer.h"

#include "sensor/PmxSession.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace LbPmxVisa {

// The holders of the three raw sources; each appends a given number of bytes of its source to
// the buffer it belongs to, for the one write it is made for.
template <class T> struct CPmxDataBuffer::CTypeMapping<T, 1> {
    class CBufferHolder : public LbCore::CParent<CPmxDataBuffer> {
    public:
        CBufferHolder(CPmxDataBuffer* buffer, T source) : LbCore::CParent<CPmxDataBuffer>(buffer), m_pSource(source) { }
        void write(unsigned length) const { getParent()->writeRaw(m_pSource, length); }

    private:
        T m_pSource;
    };
};

CPmxDataBuffer::CPmxDataBuffer(CPmxSession& session, char* buffer, std::size_t capacity, std::uint32_t* count)
    : LbCore::CParent<CPmxSession>(&session), m_pcPosition(buffer), m_nCapacity(capacity), m_pnCount(count),
      m_pcSpill(nullptr)
{
}

CPmxDataBuffer::CPmxDataBuffer(const CPmxDataBuffer& other)
    : LbCore::CParent<CPmxSession>(other.m_pcParent), m_pcPosition(other.m_pcPosition), m_nCapacity(other.m_nCapacity),
      m_pnCount(other.m_pnCount), m_pcSpill(other.m_pcSpill)
{
}

CPmxDataBuffer& CPmxDataBuffer::operator=(const CPmxDataBuffer& other)
{
    if (this != &other) {
        m_pcParent = other.m_pcParent;
        m_pcPosition = other.m_pcPosition;
        m_nCapacity = other.m_nCapacity;
        *m_pnCount = *other.m_pnCount;
        m_pcSpill = other.m_pcSpill;
    }
    return *this;
}

std::size_t CPmxDataBuffer::getRoom() const
{
    // A count beyond the capacity (a caller's mistake) leaves no room rather than wrapping.
    return *m_pnCount >= m_nCapacity ? 0 : m_nCapacity - *m_pnCount;
}

bool CPmxDataBuffer::spill(const char* source, std::size_t length, bool text)
{
    if (m_pcSpill == nullptr) {
        return false;
    }
    if (!m_pcSpill->m_bActive) {
        // What this read has written so far lies between the buffer's start and the position.
        m_pcSpill->m_sBytes.assign(m_pcPosition - *m_pnCount, *m_pnCount);
        m_pcSpill->m_bActive = true;
    }
    m_pcSpill->m_sBytes.append(source, length);
    m_pcSpill->m_bText = text;
    return true;
}

void CPmxDataBuffer::write(const std::string& text)
{
    writeText(text.data(), text.size());
}

void CPmxDataBuffer::writeText(const char* text, std::size_t size)
{
    if ((m_pcSpill != nullptr && m_pcSpill->m_bActive) || size + 1 > getRoom()) {
        if (spill(text, size, true)) {
            return;
        }
        throw CPmxDataBufferOverFlowException();
    }
    if (size != 0) {
        // The zero byte is written but not counted: the next write overwrites it.
        std::memcpy(m_pcPosition, text, size);
        m_pcPosition[size] = '\0';
        *m_pnCount += static_cast<std::uint32_t>(size);
        m_pcPosition += size;
    }
}

void CPmxDataBuffer::write(unsigned char (*source)[1024], unsigned length)
{
    CTypeMapping<unsigned char(*)[1024], 1>::CBufferHolder(this, source).write(length);
}

void CPmxDataBuffer::write(float* source, unsigned length)
{
    CTypeMapping<float*, 1>::CBufferHolder(this, source).write(length);
}

void CPmxDataBuffer::write(const char* source, unsigned length)
{
    CTypeMapping<const char*, 1>::CBufferHolder(this, source).write(length);
}

void CPmxDataBuffer::write(const CSpill& reply)
{
    if (reply.m_bText) {
        write(reply.m_sBytes);
    } else {
        writeRaw(reply.m_sBytes.data(), static_cast<unsigned>(reply.m_sBytes.size()));
    }
}

void CPmxDataBuffer::writeRaw(const void* source, unsigned length)
{
    if ((m_pcSpill != nullptr && m_pcSpill->m_bActive) || length > getRoom()) {
        if (spill(static_cast<const char*>(source), length, false)) {
            return;
        }
        throw CPmxDataBufferOverFlowException();
    }
    if (length != 0) {
        std::memcpy(m_pcPosition, source, length);
        *m_pnCount += length;
        m_pcPosition += length;
    }
}

bool CPmxDataBuffer::copyTo(char* destination, const void* source, std::size_t length)
{
    // Compared as addresses: the destination may lie anywhere, even outside the caller's buffer.
    if (m_pcSpill != nullptr && m_pcSpill->m_bActive) {
        return false;
    }
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(m_pcPosition) - *m_pnCount;
    std::uintptr_t target = reinterpret_cast<std::uintptr_t>(destination);
    if (target < start + 1 || target > start + m_nCapacity || length > start + m_nCapacity - target ||
        length > getRoom()) {
        return false;
    }
    std::memmove(destination, source, length);
    return true;
}

void writeBlockHeader(CPmxDataBuffer& buffer, unsigned byteCount)
{
    std::string digits = std::to_string(byteCount);
    std::string header = "#" + std::to_string(digits.size()) + digits;
    buffer.write(header.c_str(), static_cast<unsigned>(header.size()));
}

void writeFloats(CPmxDataBuffer& buffer, const float* values, unsigned count)
{
    if (buffer.getParent()->getDataFormat() == 1) {
        writeBlockHeader(buffer, count * 4);
        // Both targets are little-endian, so the floats lie in memory least significant byte first.
        buffer.write(const_cast<float*>(values), count * 4);
        return;
    }
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        if (i != 0) {
            text += ',';
        }
        text += formatFloat(values[i]);
    }
    buffer.write(text);
}

std::string formatFloat(float value)
{
    double number = value;
    // Non-finite values get one spelling everywhere; printf's differs between runtimes.
    if (std::isnan(number)) {
        return "nan";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-inf" : "inf";
    }
    // to_chars gives the correctly rounded digits, in the C locale whatever the process's, and an
    // exponent of at least two digits, widened here to three.
    char raw[64];
    const std::to_chars_result written = std::to_chars(raw, raw + sizeof raw, number, std::chars_format::scientific, 6);
    const std::string_view formatted(raw, static_cast<std::size_t>(written.ptr - raw));
    const std::size_t e = formatted.find('e');
    const std::string_view exponent = formatted.substr(e + 2); // after 'e' and its sign
    std::string text(formatted.substr(0, e + 2));
    text.append(exponent.size() < 3 ? 3 - exponent.size() : 0, '0');
    text += exponent;
    return text;
}

} // namespace LbPmxVisa
