// sightRecordingFaction.cpp - the sphere-recording faction (see sightRecordingFaction.h).
#include "support/objects/sightRecordingFaction.h"

#include <algorithm>

namespace ObjectsTest {

namespace {
TUniqueID NewID()
{
    // Generate fills its argument, so this wrapper lets the constructor pass a new ID straight to
    // the base class.
    TUniqueID id;
    TUniqueID::Generate(id);
    return id;
}
} // namespace

SightRecordingFaction::SightRecordingFaction() : Faction(NewID(), "Recorder") {}

void SightRecordingFaction::AddVisibilitySphere(const Objects::Sphere& sphere, float& time, bool process,
                                                Objects::SeenList* seen)
{
    // The base class is not called and time is left as it was, so a sphere only leaves a record.
    calls.push_back(SphereCall{true, sphere, 0, time, process, seen != nullptr});
    ++held;
    // Starting at the first addition keeps the initial 0 out of the minimum: add, add, remove
    // gives 1.
    if (!added) {
        added = true;
        fewest = held;
    }
}

void SightRecordingFaction::RemoveVisibilitySphere(const Objects::Sphere& sphere, std::int32_t layer, float& time,
                                                   bool process)
{
    calls.push_back(SphereCall{false, sphere, layer, time, process, false});
    --held;
    fewest = std::min(fewest, held);
}

} // namespace ObjectsTest
