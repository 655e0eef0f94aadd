// write_stream.h - the sink side of serialisation.
//
// A write either takes all bytes or none. WriteSize emits the shortest serial size code and
// refuses values the code may not carry.
#pragma once

#include <cstdint>

#include "include/interface/serializable.h"

class IWriteStream {
public:
    using serial_size_t = ISerializable::serial_size_t;

    virtual ~IWriteStream() = default;
    /// Writes count bytes, or nothing and returns false.
    virtual bool Write(const void* data, serial_size_t count) = 0;

    /// Writes v as a size code; false (nothing written) above 0x1FFFFFFF.
    bool WriteSize(std::uint32_t v);
    /// As above; throws Except::Program::ParameterFault above 0xFFFFFFFF.
    bool WriteSize(std::uint64_t v);
};
