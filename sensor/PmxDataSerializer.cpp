/*
 * Picks and runs the serializer for each kind of sensor result. get(type) hands out one
 * function-local static object per type. Given a data buffer, that object asks the parent of the
 * buffer's session to call one library result operation through callChecked, then writes what came
 * back. Results are read into fixed stack arrays of BLOCK_SIZE entries, and each count the library
 * reports is clamped to that size before anything is written. The factory constructor calls get
 * for every type, so every serializer exists once getInstance has run.
 */
#include "sensor/PmxDataSerializer.h"

#include <cstring>

namespace LbPmxVisa {

namespace {

// Capacity, in elements, of every result array read here; it is also the capacity passed to the
// library with each array.
const unsigned BLOCK_SIZE = 1024;

} // namespace

void CStringDataSerializer::serialize(CPmxDataBuffer& buffer) const
{
    CPmxSession* session = buffer.getParent();
    // One byte more than the library may fill, so the text always ends in a zero byte.
    char text[BLOCK_SIZE + 1] = {};
    session->getParent()->callChecked(&CIPmxCommands::getStringResult, *session, text,
                                      static_cast<std::int32_t>(BLOCK_SIZE));
    // strlen stops at the first zero byte, so a result of "ABC" followed by zeros writes 3 bytes,
    // and at most BLOCK_SIZE bytes are ever written.
    buffer.writeText(text, std::strlen(text));
}

// Every serializer is built with the factory, which the passport builds when it is loaded: one
// built at its first use would be destroyed at process exit before the passport's detach, under
// reads still running.
CPmxDataSerializerFactory::CPmxDataSerializerFactory()
{
    // Runs through the contiguous values 0..11 as int32_t; an enumerator added after
    // eAuxFloatArray is built here only if this bound is changed.
    for (std::int32_t type = eBinaryBlock; type <= eAuxFloatArray; ++type) {
        get(static_cast<EDataType>(type));
    }
}

CPmxDataSerializerFactory& CPmxDataSerializerFactory::getInstance()
{
    // C++ initialises this local static once, even under concurrent first calls, and its
    // constructor builds every serializer at that point.
    static CPmxDataSerializerFactory factory;
    return factory;
}

const CPmxDataSerializer& CPmxDataSerializerFactory::get(EDataType type) const
{
    // A count the library reports beyond its array (or below zero) is cut to what was there.
    struct CCount {
        static unsigned clamp(std::int32_t count, std::int32_t capacity)
        {
            // For example, clamp(-5, 1024) is 0, clamp(300, 1024) is 300 and clamp(2000, 1024) is
            // 1024.
            return count < 0 ? 0u : static_cast<unsigned>(count < capacity ? count : capacity);
        }
    };

    // Each case returns its own static, so repeated calls for one type yield the same object; the
    // three bitfield types share a single one.
    switch (type) {
    case eBinaryBlock: {
        class CFloatArraySerializer : public CPmxDataSerializer {
        public:
            void serialize(CPmxDataBuffer& buffer) const override
            {
                CPmxSession* session = buffer.getParent();
                unsigned char block[BLOCK_SIZE] = {};
                std::int32_t count = 0;
                session->getParent()->callChecked(&CIPmxCommands::getBinaryResult, *session, block,
                                                  static_cast<std::int32_t>(BLOCK_SIZE), &count);
                // The bytes are copied through unformatted, with the clamped count as their
                // length.
                buffer.write(&block, CCount::clamp(count, BLOCK_SIZE));
            }
        };
        static const CFloatArraySerializer serializer{};
        return serializer;
    }
    case eBitfield1:
    case eBitfield2:
    case eBitfield3: {
        static const CPmxGenericDataSerializer<CPmxOneDataFormatter<3>, std::int32_t> serializer(
            &CIPmxCommands::getBitfieldResult);
        return serializer;
    }
    case eFloatArray: {
        class CFloatArraySerializer : public CPmxDataSerializer {
        public:
            void serialize(CPmxDataBuffer& buffer) const override
            {
                CPmxSession* session = buffer.getParent();
                float values[BLOCK_SIZE] = {};
                std::int32_t count = 0;
                session->getParent()->callChecked(&CIPmxCommands::getFloatArray, *session, values,
                                                  static_cast<std::int32_t>(BLOCK_SIZE), &count);
                // writeFloats gets only the clamped count, so slots the library did not report are
                // never written.
                writeFloats(buffer, values, CCount::clamp(count, BLOCK_SIZE));
            }
        };
        static const CFloatArraySerializer serializer{};
        return serializer;
    }
    case eFloatTriple: {
        static const CPmxGenericDataSerializer<CPmxThreeDataFormatter<5>, float> serializer(
            &CIPmxCommands::getFloatResult);
        return serializer;
    }
    case eFloatSingle: {
        static const CPmxGenericDataSerializer<CPmxOneDataFormatter<6>, float> serializer(
            &CIPmxCommands::getFloatResult);
        return serializer;
    }
    case eFloatStream: {
        static const CPmxGenericDataSerializer<CPmxStreamDataFormatter<7>, float> serializer(
            &CIPmxCommands::getFloatResult);
        return serializer;
    }
    case eLongTriple: {
        static const CPmxGenericDataSerializer<CPmxThreeDataFormatter<8>, std::int32_t> serializer(
            &CIPmxCommands::getLongResult);
        return serializer;
    }
    case eLongSingle: {
        static const CPmxGenericDataSerializer<CPmxOneDataFormatter<8>, std::int32_t> serializer(
            &CIPmxCommands::getLongResult);
        return serializer;
    }
    case eString: {
        static const CStringDataSerializer serializer{};
        return serializer;
    }
    case eAuxFloatArray: {
        class CFloatArraySerializer : public CPmxDataSerializer {
        public:
            void serialize(CPmxDataBuffer& buffer) const override
            {
                CPmxSession* session = buffer.getParent();
                float first[BLOCK_SIZE] = {};
                float second[BLOCK_SIZE] = {};
                float third[BLOCK_SIZE] = {};
                std::int32_t count = 0;
                session->getParent()->callChecked(&CIPmxCommands::getAuxFloatArray, *session, first, second, third,
                                                  static_cast<std::int32_t>(BLOCK_SIZE), &count);
                writeFloats(buffer, first, CCount::clamp(count, BLOCK_SIZE));
            }
        };
        static const CFloatArraySerializer serializer{};
        return serializer;
    }
    }
    // Reached only for a value outside the listed enumerators; callers rely on this empty const
    // char* being thrown.
    throw "";
}

} // namespace LbPmxVisa
