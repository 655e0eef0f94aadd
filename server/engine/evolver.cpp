// evolver.cpp - the evolver instances and their registry.
#include "server/engine/evolver.h"

#include "shared/objects/faction.h"

namespace Evolver {

// Holds the two evolvers and their registry as function-local statics, built on first call. The
// registry stores plain pointers, which own nothing and rely on those instances living until the
// process exits.
Abstract* active = nullptr;

StringTable<Abstract*>& Registry()
{
    static StringTable<Abstract*> registry;
    return registry;
}

Core& CoreInstance()
{
    static Core core;
    return core;
}

Kelmite& KelmiteInstance()
{
    static Kelmite kelmite;
    return kelmite;
}

void RegisterEvolvers()
{
    Registry().Set(CoreInstance().name, &CoreInstance());
    Registry().Set(KelmiteInstance().name, &KelmiteInstance());
}

} // namespace Evolver
