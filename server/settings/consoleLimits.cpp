// consoleLimits.cpp - the remote consoles' limits.
#include "server/settings/consoleLimits.h"

namespace RemoteControl {

Limits& limits()
{
    static Limits values;
    return values;
}

} // namespace RemoteControl
