// ruleValues.h - the rule settings the shared game code reads.
//
// The settings tree of the server binds these values; the client and the tests start from the
// defaults below and set what they need (a spawning test sets unit limits or switches them off).
//
// Invariants:
//   1. The defaults are the settings' defaults: bombs explode when destroyed, doomsday weapons
//      are exposed, action points are exposed to hostile factions, Kelmite life is limited, unit limits are on and every limit is 0 (a limit of
//      0 forbids the type until the settings set it).
//   2. The values live for the whole process; they are built on first use.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "shared/runtimeConfig/runtimeConfig.h"

namespace Objects {

/// The rule settings of subsystems 4 and 5.
struct RuleValues {
    static constexpr std::size_t unitTypeCount = 62; ///< limits are indexed by unit type code

    /// A unit carrying the Bomb tool that an uncontrolled explosion removes explodes itself.
    bool bombsExplodeWhenDestroyed = true;
    /// How doomsday explosions are treated.
    RuntimeConfig::DoomsdayWeapons doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Expose;
    /// Every Kelmite unit's life drops by one in each Kelmite phase.
    bool limitKelmiteLife = true;
    /// Other factions' views of a unit carry its action points left (off: they read 0).
    bool exposeActionLeftToHostileFactions = true;
    /// The unit limits apply (off: every limit counts as 65535).
    bool unitLimitEnabled = true;
    /// Per unit type code, how many entities of the type a faction may hold.
    std::array<std::uint16_t, unitTypeCount> unitLimits{};
};

/// The process's rule values.
RuleValues& GetRuleValues();

} // namespace Objects
