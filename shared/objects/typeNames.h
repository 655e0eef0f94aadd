// typeNames.h - the names by which marker records and files name what a unit looked like: the
// type name of a structure, or the long name of a tool or a chassis, for its one-byte code.
//
// Promises:
//   1. Code 0 and the empty name stand for "nothing": they map to each other.
//   2. A code or name that matches nothing (from a file or a client) gives "" or 0, never a fault.
//   3. Lookups go structures first, then tools, then chassis; the first match wins.
// Main thread only, after the object model's set-up.
#pragma once

#include <cstdint>

#include "include/string/str_class.h"

namespace Objects {

/// The name of the unit type with that code; "" for 0 and for an unknown code.
StringTemplate<char> TypeNameOfCode(std::uint8_t code);
/// The code of the unit type of that name; 0 for "" and for an unknown name.
std::uint8_t TypeCodeOfName(const StringTemplate<char>& name);

} // namespace Objects
