// const_name.h - ConstName, the one-byte code by which messages name a type of the object model.
//
// A structure type, a vehicle chassis or tool, a job or a resource travels as the object model's
// one-byte name code (Objects::TypeCodeOfName and its siblings give and read the codes). It is a
// type of its own so that it can be mistaken neither for a number nor for the four-letter 32-bit
// code that names job records in files.
//
// Invariants:
//   1. One byte, written raw; 0 names nothing.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Protocol {

enum class ConstName : std::uint8_t {
    None = 0, ///< no type
};

static_assert(sizeof(ConstName) == 1 && std::is_trivially_copyable_v<ConstName>, "invariant 1");

} // namespace Protocol
