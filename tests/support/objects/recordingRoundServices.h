// recordingRoundServices.h - round services that record every call, in order, for the tests of
// the object model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/objects/roundServices.h"

namespace ObjectsTest {

/// One recorded service call.
struct RoundServiceRecord {
    std::string service;                     ///< "QueueExplosion" ...
    std::weak_ptr<Objects::Faction> faction; ///< the faction argument; not kept alive
    GridSetup<5>::CellIdI cell{0, 0};        ///< explosion cell, or resource update location
    float radius = 0.0f;                     ///< explosion or resource update radius
    std::int32_t damage = 0;                 ///< explosion damage
    float time = 0.0f;                       ///< the time argument
    std::string text;                        ///< the whole call on one line
};

/// Records every call of the round services.
class RecordingRoundServices : public Objects::RoundServices {
public:
    void QueueExplosion(const GridSetup<5>::CellIdI& cell, float radius, std::int32_t damage, float time) override;
    void SendResourceUpdate(const std::shared_ptr<Objects::Faction>& faction, const GridSetup<5>::CellIdI& location,
                            float radius, float time) override;
    void SendDirtyFamilies(const std::shared_ptr<Objects::Faction>& faction) override;
    void BroadcastDirtyFamilies() override;
    void SendKnownFamilies(const std::shared_ptr<Objects::Faction>& faction,
                           const std::uint8_t (&families)[BaseGrid::NumFamilies]) override;
    void UpdateFactionFolders() override;
    void NoteNewFaction(const std::shared_ptr<Objects::Faction>& faction) override;

    /// The text of every record, in order.
    std::vector<std::string> Texts() const;

    std::vector<RoundServiceRecord> records; ///< every call, in order
};

/// Installs a fresh recorder for its lifetime.
class ScopedRecordingRoundServices : public RecordingRoundServices {
public:
    ScopedRecordingRoundServices() : scope(*this) {}

private:
    Objects::ScopedRoundServices scope; ///< the installation
};

} // namespace ObjectsTest
