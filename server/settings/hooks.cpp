// hooks.cpp - the process's hooks.
#include "server/settings/hooks.h"

namespace Server {

Hooks& hooks()
{
    static Hooks installed;
    return installed;
}

} // namespace Server
