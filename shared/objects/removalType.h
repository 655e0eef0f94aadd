// removalType.h - why an entity leaves the world.
//
// The number travels in the removal hook, in messages and in the journal, so the values are fixed.
#pragma once

#include <cstdint>

#include "include/string/str_class.h"

namespace Objects {

/// Reason of a removal; the numbers are fixed.
enum class RemovalType : std::int32_t {
    Vanished = 0,
    BeingReplaced = 1,
    ControlledExplosion = 2,
    UncontrolledExplosion = 3,
    EnteredStorage = 4,      ///< the unit stays registered while it is kept in a hangar
    DestroyedInStorage = 5,
    ChangingOwnership = 6,
};

/// The name of a removal type; "<Invalid Enumeration Value>" outside 0 to 6.
StringTemplate<char> RemovalTypeToString(RemovalType type);
/// The removal type whose name equals text exactly (letter case included); false when none does.
bool ParseRemovalType(const char* text, unsigned& type);

} // namespace Objects
