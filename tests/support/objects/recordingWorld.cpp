// recordingWorld.cpp - the recording world (see recordingWorld.h).
#include "support/objects/recordingWorld.h"

#include "shared/objects/worldEntity.h"

namespace ObjectsTest {

namespace {
constexpr float step = 0.001f; ///< what a recorded removal adds to the time
} // namespace

void RecordingWorld::InsertConstructedStructure(const std::shared_ptr<Objects::WorldEntity>& e, float& time,
                                                bool rebuildCompoundsNow, bool resetHealth)
{
    // The initialisers follow the field order of WorldCall, so a field added or moved there must
    // be matched in each of these lists. The {} only holds the place of the removal type, which an
    // insertion does not have.
    calls.push_back({"InsertStructure", e, {}, time, rebuildCompoundsNow, resetHealth, false, false,
                     e ? e->owner : nullptr});
}

void RecordingWorld::InsertConstructedMobile(const std::shared_ptr<Objects::WorldEntity>& e, float& time,
                                             bool rebuildCompoundsNow, bool resetHealth)
{
    calls.push_back({"InsertMobile", e, {}, time, rebuildCompoundsNow, resetHealth, false, false,
                     e ? e->owner : nullptr});
}

void RecordingWorld::InsertConstructedEntity(const std::shared_ptr<Objects::WorldEntity>& e, float& time,
                                             bool resetHealth)
{
    // This call has no rebuildCompoundsNow argument, so false is recorded for it.
    calls.push_back({"InsertEntity", e, {}, time, false, resetHealth, false, false, e ? e->owner : nullptr});
}

void RecordingWorld::RegisterNewOffGrid(const std::shared_ptr<Objects::WorldEntity>& e, float& time)
{
    calls.push_back({"RegisterOffGrid", e, {}, time, false, false, false, false, e ? e->owner : nullptr});
}

void RecordingWorld::Remove(const std::shared_ptr<Objects::WorldEntity>& e, Objects::RemovalType type, float& time,
                            bool notInGrid, bool ignoreIndestructible)
{
    // Recorded before anything changes: the loss calls below may alter the owner's books, and time
    // is moved on at the end, so the record keeps the owner and the time on entry.
    calls.push_back({"Remove", e, type, time, false, false, notInGrid, ignoreIndestructible, e ? e->owner : nullptr});
    // Without an entity or an owner there are no books to change, but the call is still recorded
    // and the time still moves.
    if (e && e->owner) {
        if (e->IsMobile())
            e->owner->RegisterActiveMobileLoss(e);
        else if (e->IsStructure())
            e->owner->RegisterStructureLoss(e);
    }
    // The caller's own variable advances, so removals sharing one time get rising times: starting
    // at 2.0, two removals are recorded at about 2.0 and 2.001.
    time += step;
}

std::vector<std::string> RecordingWorld::Whats() const
{
    std::vector<std::string> out;
    for (const WorldCall& c : calls)
        out.push_back(c.what);
    return out;
}

} // namespace ObjectsTest
