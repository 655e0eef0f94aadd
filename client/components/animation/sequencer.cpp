// sequencer.cpp - the replay's state and the registration of removals.
#include "client/components/animation/sequencer.h"

#include "client/components/animation/schedule.h"
#include "client/components/animation/traces.h"
#include "shared/objects/removalType.h"
#include "shared/runtimeConfig/logging.h"

namespace Animation {

namespace {

/// Everything of promise 3 in one object built on first use.
struct State {
    Queue pending;
    Queue running;
    Queue postAnimation;
    DisplacedSet displaced;
    float clock = 0.0f;
    float timeWindow = 1.0f;
};

State& TheState()
{
    static State state;
    return state;
}

} // namespace

Queue& pending() { return TheState().pending; }
Queue& running() { return TheState().running; }
Queue& postAnimation() { return TheState().postAnimation; }
DisplacedSet& displaced() { return TheState().displaced; }
float& clock() { return TheState().clock; }
float& timeWindow() { return TheState().timeWindow; }

bool AllDone()
{
    return pending().IsEmpty() && running().IsEmpty();
}

// The index of pending is left untouched here: a caller that passes pending has to bring it in
// step itself, as Schedule does right after this call. The time is not checked either; Schedule
// refuses one that is not a number beforehand.
Primitive& RegisterRemoval(Queue& queue, const Protocol::DestroyEntity& message)
{
    Primitive& p = queue.Append(Primitive{});
    const std::uint8_t type = message.removalType.value;
    p.kind = Primitive::Removal;
    p.targetEntityID = message.id.value;
    // True for the two explosion types alone; the type itself is kept beside it in removalType.
    p.flag = type == static_cast<std::uint8_t>(Objects::RemovalType::ControlledExplosion) ||
             type == static_cast<std::uint8_t>(Objects::RemovalType::UncontrolledExplosion);
    p.removalType = type;
    p.time.min = p.time.max = message.timestamp.time.value;
    // Only the name for the log is limited: a type of 9 is logged as Vanished, while p.removalType
    // has already been given the 9.
    const Objects::RemovalType named = type >= 7 ? Objects::RemovalType::Vanished : static_cast<Objects::RemovalType>(type);
    Logging::Log({Logging::Severity::Debug, 0}, "Registered removal of entity " + p.targetEntityID.ToString() + " (" +
                                                    Objects::RemovalTypeToString(named) + ") at t=" +
                                                    p.time.ToString());
    return p;
}

void ResetSequencer()
{
    State& s = TheState();
    s.pending.Clear();
    s.running.Clear();
    s.postAnimation.Clear();
    s.displaced.Clear();
    s.clock = 0.0f;
    s.timeWindow = 1.0f;
    tracedTrajectory().Clear();
    // Comes after pending is cleared, so the rebuilt index is empty. Run earlier, it would keep
    // positions of primitives that are gone, and its own check before a lookup compares only
    // counts.
    Reindex();
}

} // namespace Animation
