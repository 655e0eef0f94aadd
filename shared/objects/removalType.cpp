// removalType.cpp - names of the removal types (see removalType.h).
#include "shared/objects/removalType.h"

#include <cstring>

namespace Objects {

namespace {

// Translates removal types to names and back through one table whose index is the enum's number,
// so the order here must follow the enum.
constexpr const char* names[] = {"Vanished",       "BeingReplaced",      "ControlledExplosion", "UncontrolledExplosion",
                                 "EnteredStorage", "DestroyedInStorage", "ChangingOwnership"};

} // namespace

StringTemplate<char> RemovalTypeToString(RemovalType type)
{
    const auto i = static_cast<std::int32_t>(type);
    if (i < 0 || i > 6)
        return "<Invalid Enumeration Value>";
    return names[i];
}

bool ParseRemovalType(const char* text, unsigned& type)
{
    // The bound 7 must match the table's length; type is left untouched when nothing matches.
    for (unsigned i = 0; i < 7; ++i)
        if (std::strcmp(text, names[i]) == 0) {
            type = i;
            return true;
        }
    return false;
}

} // namespace Objects
