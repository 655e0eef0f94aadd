// empZones.cpp - the EMP-zone walk over the poles.
#include "server/sessionState/empZones.h"

#include <algorithm>

#include "server/sessionState/networkState.h"
#include "server/settings/settings.h"
#include "shared/grid/base_grid.h"
#include "shared/objects/worldValues.h"
#include "shared/protocol/channels.h"
#include "shared/sphereGrid/emp_zone_mask.h"

namespace Game {

std::uint32_t empZoneMask32 = 0xFFFF;
std::uint16_t empZoneComplement = 0;

namespace {

constexpr std::uint32_t lastPole = 11;   ///< the twelve poles are cells 0 to 11
constexpr std::uint32_t empZonesPoleCount = 12;  ///< c never exceeds it (invariant 2)

} // namespace

void SetEmpZoneMask(std::uint64_t factions, bool nexusBasesFree)
{
    const std::uint64_t groups = (factions + 2) / 3;
    // Beyond 36 factions the walk would pass pole 11 and c would reach 32, a shift past the
    // mask's width: both stop at the last pole (invariant 2).
    std::uint32_t c = 0;
    std::uint32_t pole = 0;
    for (std::uint64_t g = 0; g < groups && c < empZonesPoleCount; ++g) {
        if (nexusBasesFree && BaseGrid::isolatedCorner[std::min(pole, lastPole)]) {
            ++c;
            ++pole;
        }
        ++c;
        ++pole;
    }
    c = std::min(c, empZonesPoleCount);

    empZoneMask32 = (1u << c) - 1u;
    empZoneMask = static_cast<std::uint16_t>(empZoneMask32);
    empZoneComplement = static_cast<std::uint16_t>(~empZoneMask32 & 0xFFFu);
}

void UpdateEmpZones(std::uint32_t extraFactions)
{
    const Settings::Values& settings = Settings::GetValues();
    if (!settings.empZones)
        return;

    SetEmpZoneMask(static_cast<std::uint64_t>(Objects::GetWorldValues().maxFactionCount) + extraFactions,
                   settings.haveBases && settings.gameGoal == Settings::GameGoal::ConquerNexus);

    if (TCP::Destination* session = Network::SessionDestination())
        Protocol::Send::EmpZones{}.Send(*session, Package::Native<unsigned short>(empZoneComplement), 2);
}

void ResetEmpZones()
{
    empZoneMask32 = 0xFFFF;
    empZoneMask = 0xFFFF;
    empZoneComplement = 0;
}

} // namespace Game
