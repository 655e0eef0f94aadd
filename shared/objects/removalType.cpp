// removalType.cpp - names of the removal types (see removalType.h).
#include "shared/objects/removalType.h"

namespace Objects {

StringTemplate<char> RemovalTypeToString(RemovalType type)
{
    static constexpr const char* names[] = {"Vanished",           "BeingReplaced",     "ControlledExplosion",
                                            "UncontrolledExplosion", "EnteredStorage", "DestroyedInStorage",
                                            "ChangingOwnership"};
    const auto i = static_cast<std::int32_t>(type);
    if (i < 0 || i > 6)
        return "<Invalid Enumeration Value>";
    return names[i];
}

} // namespace Objects
