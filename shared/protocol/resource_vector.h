// resource_vector.h - Protocol::PositiveResourceVector, the positive amounts of a resource vector.
//
// Form (the same in both forms): one mask byte whose bit i (0 Fuel, 1 Minerals, 2 Energy,
// 3 Uranium) is set when amount i is above zero, then each set amount in ascending order as a
// serial size code. Amounts of zero or below are not sent and read back as 0.
//
// Promises:
//   1. Reading is total: a mask with a bit above 3 is refused, and so is an amount code above
//      0x1FFFFFFF (it could not be written again).
//   2. An amount above 0x1FFFFFFF has no code: Serialize returns false.
//   3. The direct form (include/interface/direct.h) is the same bytes, with the same refusals.
#pragma once

#include "include/interface/direct.h"
#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"
#include "shared/objects/resources.h"

namespace Protocol {

class PositiveResourceVector : public SerializableObject {
public:
    Objects::ResourceVectorT<Objects::ResourceWithoutMunition> amounts; ///< by resource kind

    PositiveResourceVector() = default;
    PositiveResourceVector(const Objects::ResourceVectorT<Objects::ResourceWithoutMunition>& v) : amounts(v) {}

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t embeddedSize) override;

    using DirectType = PositiveResourceVector; ///< promise 3
    std::uint64_t DirectBound() const { return 1 + 4 * Objects::resourceCount; }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t* end, bool exportSize) const;
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t* end, serial_size_t embeddedSize);
};

} // namespace Protocol
