// mobileMotion.cpp - what follows a placement of a mobile unit onto another cell (see
// mobileEntity.h): the new frame, the unit's time, its moved sight, the motion event or the warp
// note, and every faction's sight of the unit. The sentries' and towers' reactions to a moving
// unit are not part of it yet.
#include "shared/objects/mobileEntity.h"

#include "shared/objects/faction.h"
#include "shared/objects/worldEvents.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects {

namespace {
constexpr Logging::MessageType commonRecord{Logging::Severity::Common, 0};
} // namespace

void MobileEntity::HandleMotion(MobilePlacementResult& result, bool signal, const Cell& previous, float duration)
{
    UpdateSystem();
    if (!signal) {
        time += duration;
        Logging::LogEntity(commonRecord, this, "Silent motion completed");
        return;
    }
    const float start = time;
    time += duration;
    SeenList seen;
    MoveSensory(previous, true, &seen);
    const std::shared_ptr<WorldEntity> self = shared_from_this();
    if (duration > 0.0f) {
        SignalMotion(self, previous, location, start, duration);
    } else {
        Logging::LogEntity(commonRecord, this,
                           "Time cost is " + StringTemplate<char>(duration) + ". Warping mobile entity at time " +
                               StringTemplate<char>(start));
        NoteChange(ChangeFlag::Moved, start);
    }
    ForEachFaction([&](const std::shared_ptr<Faction>& faction) { faction->CheckGridVisibility(self, time); });
    if (health < 1) {
        result = MobilePlacementResult::PlacementFailedHarmfulOrBlocked;
        Logging::LogEntity(commonRecord, this, "Motion failed. Dead");
    } else {
        Logging::LogEntity(commonRecord, this, "Motion completed");
    }
}

} // namespace Objects
