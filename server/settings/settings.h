// settings.h - the server's settings values: the process-wide storage the game reads and the
// settings tree (server/settingsTree) writes.
//
// Each setting of the tree is bound to one value here or in Objects::GetRuleValues() (the rule
// values the shared game code reads); the setting reads and writes the value directly and the
// game code reads the same storage without going through the tree.
//
// Invariant: until something sets them, the values hold their initial values (Values below:
// roundTimer -1, enableAI off, threatEstimationFactor 1.0, supportedFactions 0xF00,
// saveEveryNRounds 10, saveWhenAllQuit on, simulateLiquids on, vehicleTurrets empty, ...).
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace Objects::Component {
struct Turret;
}

namespace Settings {

/// The game goal setting.
enum class GameGoal : std::int32_t { None = 0, ConquerNexus = 1 };
/// Which terrain every faction knows from the start.
enum class WorldDiscovery : std::int32_t { None = 0, Oceans = 1, Liquids = 2, FullTerrain = 3 };

/// Faction kinds of Rules/supportedFactions.
enum SupportedFactionFlags : std::uint32_t {
    spectatorFactions = 0x100,
    regularFactions = 0x200,
    kelmiteFactions = 0x400,
    hybridFactions = 0x800,
};

/// The server's settings values other than the shared game code's rule values.
struct Values {
    // /World
    bool simulateLiquids = true;
    WorldDiscovery worldDiscovery = WorldDiscovery::None;
    // /Rules
    GameGoal gameGoal = GameGoal::None;
    std::uint32_t supportedFactions = 0xF00;
    bool closedGame = false;
    std::int32_t roundTimer = -1; ///< seconds; 0 or below: no limit
    bool startBases = false;
    bool basesRequired = false;
    bool empZones = true;
    bool newVehiclesHaveFullAmmo = true;
    std::uint32_t uplinkBandwidth = 500;
    std::uint32_t extraKelmiteRounds = 0;
    // /Rules/Nexus
    bool haveBases = false;
    bool enableAI = false;
    float threatEstimationFactor = 1.0f;
    /// The tools of the vehicles the Nexus defence builds, in the order given (a name given twice
    /// counts twice); catalogue records, never the Missile Launcher.
    std::vector<const Objects::Component::Turret*> vehicleTurrets;
    // /Server
    std::int32_t saveEveryNRounds = 10;
    bool saveWhenAllQuit = true;
    /// The remote consoles' limits; the service reads its own copies on the accept thread
    /// (RemoteControl::limits), which the settings keep equal to these.
    std::int32_t remoteConsoleLimit = 16;
    bool remoteConsoleOwnUserOnly = true;
};

/// The process's values (invariant 1), built on first use.
Values& GetValues();

} // namespace Settings

namespace Reflection {

/// Registers the interpreter's built-in commands (their output to the game log, consoleOutput.h),
/// builds the settings tree in the program's interpreter and applies the declaration file
/// (server/settingsTree/settingsTree.h). Called once per interpreter.
void Setup();
/// The settings files are read by Load, ReapplyConfiguration and ReloadPlanet
/// (server/settingsTree/settingsFile.h).

} // namespace Reflection
