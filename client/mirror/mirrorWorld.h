// mirrorWorld.h - the client's world as the shared game code reaches it: how mirrored entities
// enter and leave it, and the sink of the world events the shared code reports.
//
// The client keeps a mirror of what its faction may see; the server's messages, not the client's
// own rules, decide what is in it. Until the mirror's rules are in place both classes keep the
// shared defaults: nothing is inserted or removed by the shared code's own calls, and no event
// is acted on.
// Main thread only.
#pragma once

#include "shared/objects/insertRemove.h"
#include "shared/objects/worldEvents.h"

namespace Client {

/// The client's insertion and removal of entities.
class MirrorWorld : public Objects::World {};

/// The client's sink of world events.
class MirrorEvents : public Objects::WorldEvents {};

} // namespace Client
