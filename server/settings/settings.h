// settings.h - the server's settings: the process-wide values the game reads, and the settings
// variables of the interpreter tree bound to them.
//
// Each setting is a variable of the interpreter's tree (include/string/cli; folder and name,
// "/Rules/roundTimer") bound to one
// program value; the variable reads and writes that value directly and the game code reads the
// same storage without going through the tree. The rule values that the shared game code reads
// live in Objects::GetRuleValues(); the rest live in Settings::Values.
//
// Until the settings subsystem proper lands (types with range texts, the declaration file, the
// ini files, faction folders), Reflection::Setup builds the part of the tree that start-up, the
// main loop, the round commit and the configuration report read, with the initial values and
// persistence classes those settings have there, the folder attachments the settings files read
// (server/components/reflection) and, of the planet, its type and one planet file setting. The
// declaration file is not applied yet.
//
// Invariants:
//   1. Before Setup and after it, every bound value holds its initial value until something sets
//      it: roundTimer -1, enableAI off, threatEstimationFactor 1.0, supportedFactions 0xF00,
//      saveEveryNRounds 10, saveWhenAllQuit on, simulateLiquids on, vehicleTurrets empty, ...
//      (Values below). Setup itself gives vehicleTurrets its default text "Cannon, Artillery,
//      Radar", as the declaration file will once it is applied.
//   2. After Setup every variable's recorded text equals its value text, so the round commit
//      records only what changed after start-up.
//   3. Setup leaves the interpreter's focus where it found it.
//   4. No setting can be unset from the console; a SavedFixed one cannot be assigned there either
//      (files and saved worlds still set it through FromString).
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "include/string/cli/interpreter.h"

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
    // /World/Planet
    StringTemplate<char> planetType{"LushGreen"}; ///< names the planet file
    float atmosphereDensity = 0.5f;
};

/// The process's values (invariant 1), built on first use.
Values& GetValues();

/// The kinds set in Rules/supportedFactions, in the order Spectator, Regular, Kelmite, Hybrid,
/// joined by ", "; empty when none is set.
StringTemplate<char> DescribeSupportedFactions();

} // namespace Settings

namespace Reflection {

/// How a setting persists: 0 only for the server's service switches, 1 configuration only, 2 to
/// 4 also saved in world files and journaled.
enum class Persistence : std::int32_t { None = 0, ConfigOnly = 1, SavedConfigWins = 2, SavedWins = 3, SavedFixed = 4 };

namespace Variable {

/// A settings variable: a persistence class, the value text it last recorded, a change callback
/// and the folder it was made in (the interpreter's focus then), which gives it its path.
class Base : public CLI::Variable {
public:
    Base(const StringTemplate<char>& name, const StringTemplate<char>& typeText, Persistence persistence);

    Persistence GetPersistence() const { return persistence; }
    const StringTemplate<char>& GetRecordedText() const { return recordedText; }
    /// The recorded text becomes the current value text; nothing is journaled.
    void CaptureRecordedText() { recordedText = ToString(); }
    /// The current value text differs from the recorded one.
    bool HasChanged() const { return !(ToString() == recordedText); }
    /// The folder's path, "/" and the name ("Rules/roundTimer"); the bare name once the folder
    /// is gone. The round journal and the world files name settings by it.
    StringTemplate<char> GetPath() const;
    /// Runs the change callback, journals the change (classes 2 and above: an UpdateVariable
    /// event) and remembers the current value text.
    void RecordChange();

    std::function<void()> onChange; ///< run by RecordChange; may be empty

private:
    Persistence persistence;
    StringTemplate<char> recordedText;
    std::weak_ptr<CLI::Folder> folder;
};

/// A setting whose value text is read and written through two functions; its default is the
/// value text at construction until AdoptAsDefault.
class Bound : public Base {
public:
    using Getter = std::function<StringTemplate<char>()>;
    using Setter = std::function<bool(const StringTemplate<char>&)>;
    Bound(const StringTemplate<char>& name, const StringTemplate<char>& typeText, Persistence persistence, Getter get,
          Setter set, const StringTemplate<char>& range)
        : Base(name, typeText, persistence), get(std::move(get)), set(std::move(set)), range(range),
          defaultText(this->get()) {}

    StringTemplate<char> ToString() const override { return get(); }
    bool FromString(const StringTemplate<char>& text) override { return set(text); }
    StringTemplate<char> GetRangeText() const override { return range; }
    StringTemplate<char> GetDefaultText() const override { return defaultText; }
    void AdoptAsDefault() override { defaultText = get(); }

private:
    Getter get;
    Setter set;
    StringTemplate<char> range;
    StringTemplate<char> defaultText;
};

/// A setting bound to a bool, "true"/"false".
std::shared_ptr<Base> MakeBool(const char* name, Persistence persistence, bool& value);
/// A setting bound to a signed 32-bit value within [low, high].
std::shared_ptr<Base> MakeInt32(const char* name, Persistence persistence, std::int32_t& value, std::int32_t low,
                                std::int32_t high);
/// A setting bound to an unsigned 32-bit value within [low, high].
std::shared_ptr<Base> MakeUInt32(const char* name, Persistence persistence, std::uint32_t& value, std::uint32_t low,
                                 std::uint32_t high);
/// A setting bound to a float within [low, high].
std::shared_ptr<Base> MakeFloat32(const char* name, Persistence persistence, float& value, float low, float high);
/// A setting bound to a list of tools ("Turretset"): the long names joined by "," without
/// blanks. A text is split at ",", each piece trimmed; it is refused whole when a piece names no
/// tool of the catalogue's list or one that plants may not produce. The empty text gives the
/// empty list.
std::shared_ptr<Base> MakeTurretSet(const char* name, Persistence persistence,
                                    std::vector<const Objects::Component::Turret*>& value);
/// A setting bound to an enumeration whose names are given in value order (0, 1, ...); a value
/// outside the names reads "<Invalid Enumeration Value>".
template <class E>
std::shared_ptr<Base> MakeEnum(const char* name, const char* typeText, Persistence persistence, E& value,
                               std::vector<const char*> names)
{
    StringTemplate<char> range("[");
    for (std::size_t i = 0; i < names.size(); ++i)
        range = range + (i ? "," : "") + names[i];
    range = range + "]";
    auto get = [&value, names] {
        const auto index = static_cast<std::int64_t>(value);
        return index >= 0 && static_cast<std::size_t>(index) < names.size() ? StringTemplate<char>(names[index])
                                                                             : StringTemplate<char>("<Invalid Enumeration Value>");
    };
    auto set = [&value, names](const StringTemplate<char>& text) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (text == names[i]) {
                value = static_cast<E>(i);
                return true;
            }
        return false;
    };
    return std::make_shared<Bound>(name, typeText, persistence, get, set, range);
}

} // namespace Variable

/// Registers the interpreter's built-in commands (their output to the game log, consoleOutput.h),
/// then builds the settings part of the tree (invariants 2 and 3) in the program's interpreter.
void Setup();
/// Every settings variable of the tree: a folder's own, in table order, then those of its
/// sub-folders in order; console variables that are not settings are passed by.
void ForEachSetting(const std::function<void(Variable::Base&)>& fn);

} // namespace Reflection
