// worldValues.cpp - the process's world values (see worldValues.h).
#include "shared/objects/worldValues.h"

namespace Objects {

WorldValues& GetWorldValues()
{
    static WorldValues values; // built on first use
    return values;
}

} // namespace Objects
