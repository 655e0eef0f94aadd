// customSettings.cpp - the settings with their own text rules and the appearance colour.
#include "server/settingsTree/customSettings.h"

#include <cmath>
#include <cstring>

#include "include/string/cli/interpreter.h"
#include "include/string/conversion.h"
#include "server/sessionState/networkState.h"
#include "server/settings/hooks.h"
#include "server/settings/settings.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/ruleValues.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/planet.h"

namespace Reflection {

namespace {

using Text = StringTemplate<char>;

struct FactionKind {
    std::uint32_t flag;
    const char* name;
};
// The order here is the order of the words in DescribeSupportedFactions, and the names are what
// ParseSupportedFactions compares each entry with.
constexpr FactionKind factionKinds[] = {
    {Settings::spectatorFactions, "Spectator"},
    {Settings::regularFactions, "Regular"},
    {Settings::kelmiteFactions, "Kelmite"},
    {Settings::hybridFactions, "Hybrid"},
};

/// Promise 3: the whole text one of the words, any letter case; TOGGLE inverts current.
bool ParseSwitch(const Text& text, bool current, bool& value)
{
    // The words must stay in capitals: Is raises only the letters of the input, so a small letter
    // in this table could never match.
    static const char* const words[5][2] = {
        {"YES", "NO"}, {"TRUE", "FALSE"}, {"ON", "OFF"}, {"ENABLED", "DISABLED"}, {"1", "0"}};
    const auto Is = [&text](const char* word) {
        // The lengths are compared first, which keeps word[i] in range below and refuses partial
        // words: "o" or "on " is not "ON".
        if (text.Length() != std::strlen(word))
            return false;
        for (std::uint64_t i = 0; i < text.Length(); ++i) {
            const char c = text.c_str()[i];
            if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != word[i])
                return false;
        }
        return true;
    };
    for (const auto& pair : words) {
        if (Is(pair[0])) {
            value = true;
            return true;
        }
        if (Is(pair[1])) {
            value = false;
            return true;
        }
    }
    // The result depends on the state passed in, so callers hand over the live value. When no word
    // matches, value is left as it was.
    if (Is("TOGGLE")) {
        value = !current;
        return true;
    }
    return false;
}

} // namespace

namespace Variable {

bool StringVar::FromString(const Text& text)
{
    // Setting the text it already holds succeeds without recording a change.
    if (text == value)
        return true;
    value = text;
    RecordChange();
    return true;
}

// ---------------------------------------------------------------- supported factions

SupportedFactions::SupportedFactions(const Text& name)
    : Base(name, "Flagset", Persistence::SavedWins), defaultText("Spectator, Regular, Kelmite, Hybrid")
{
}

Text SupportedFactions::ToString() const
{
    return DescribeSupportedFactions();
}

// The parser writes straight into the setting, so the old text has to be taken first. Comparing
// the two descriptions, which come in table order, makes "Hybrid, Regular" equal to "Regular,
// Hybrid". Unknown entries are logged but never make the call fail.
bool SupportedFactions::FromString(const Text& text)
{
    const Text before = ToString();
    ParseSupportedFactions(text);
    if (!(ToString() == before))
        RecordChange();
    return true;
}

// ---------------------------------------------------------------- the Nexus AI switch

NexusAIEnabled::NexusAIEnabled(const Text& name) : Base(name, "bool", Persistence::SavedWins), defaultText("true") {}

Text NexusAIEnabled::ToString() const
{
    return Text(Settings::GetValues().enableAI);
}

bool NexusAIEnabled::FromString(const Text& text)
{
    bool& enabled = Settings::GetValues().enableAI;
    bool wanted = enabled;
    if (!ParseSwitch(text, enabled, wanted))
        return false;
    const bool before = enabled;
    // The new value is stored before a hook runs, so code called from the hook already reads the
    // new state.
    enabled = wanted;
    if (enabled == before)
        return true;
    // The hooks run only on a real change, since an equal value has returned above. Each is tested
    // first because calling an empty std::function throws. Starting also needs the Nexus faction
    // to exist; without it the switch still changes and the change is recorded, but no start is
    // requested.
    if (Network::SessionOnline()) {
        if (!enabled) {
            if (Server::hooks().stopAI)
                Server::hooks().stopAI();
        } else if (Server::hooks().startAI && Objects::Faction::nexus) {
            Server::hooks().startAI(Objects::Faction::nexus->accessToken);
        }
    }
    RecordChange();
    return true;
}

// ---------------------------------------------------------------- the Nexus vehicles' turrets

NexusVehicleTurrets::NexusVehicleTurrets(const Text& name)
    : Base(name, "Turretset", Persistence::SavedWins), defaultText("Cannon, Artillery, Radar")
{
}

// Joins the names in list order with a bare comma. FromString trims each entry, so this form and
// the spaced default text are both readable.
Text NexusVehicleTurrets::ToString() const
{
    const auto& list = Settings::GetValues().vehicleTurrets;
    Text text;
    for (std::size_t i = 0; i < list.size(); ++i)
        text = i ? text + "," + list[i]->name : list[i]->name;
    return text;
}

// Lists only the turrets FromString would accept, by the same notProducible test, in the form
// "{A,B}*".
Text NexusVehicleTurrets::GetRangeText() const
{
    const auto& turrets = Objects::Component::GetCatalogue().turrets;
    Text names;
    for (std::uint64_t i = 0; i < turrets.Count(); ++i)
        if (turrets[i]->notProducible == 0)
            names = names.IsEmpty() ? turrets[i]->name : names + "," + turrets[i]->name;
    return Text("{") + names + "}*";
}

// Resolves every entry into a local list before touching the setting, so a refusal at the last
// name leaves the old list whole. Order matters here, unlike in the faction set: "Radar,Cannon"
// after "Cannon,Radar" is recorded as a change.
bool NexusVehicleTurrets::FromString(const Text& text)
{
    const Text before = ToString();
    StringTemplate<char>::Explode(',', text.c_str(), words);
    std::vector<const Objects::Component::Turret*> found;
    found.reserve(words.Count());
    for (std::uint64_t i = 0; i < words.Count(); ++i) {
        const Objects::Component::Turret* turret = Objects::Component::FindTurret(words[i].Trimmed());
        if (!turret || turret->notProducible != 0)
            return false;
        // Only the pointer is kept, so the record it points to must outlive its place in the list.
        found.push_back(turret);
    }
    Settings::GetValues().vehicleTurrets = std::move(found);
    if (!(ToString() == before))
        RecordChange();
    return true;
}

// ---------------------------------------------------------------- unit limits

Text UnitLimit::ToString() const
{
    const auto& limits = Objects::GetRuleValues().unitLimits;
    // A unit type beyond the table reads as "0" instead of indexing out of range.
    return unitType < limits.size() ? Text(static_cast<unsigned int>(limits[unitType])) : Text("0");
}

bool UnitLimit::FromString(const Text& text)
{
    // Read without wrapping, so a hexadecimal number past 32 bits clamps like a decimal one.
    std::int64_t number = 0;
    if (!StringConversion::TryParseSaturated(text.c_str(), text.Length(), true, number))
        return false;
    auto& limits = Objects::GetRuleValues().unitLimits;
    // This test has to come before the first indexing below. Negative numbers are refused, not
    // clamped to 0.
    if (unitType >= limits.size() || number < 0)
        return false;
    const std::uint16_t before = limits[unitType];
    // Clamping comes before the narrowing cast: 70000 is stored as 65535, where the bare cast
    // would wrap it to 4464.
    limits[unitType] = static_cast<std::uint16_t>(number > 65535 ? 65535 : number);
    // The stored value is compared, not the number typed, so 70000 on a limit already at 65535
    // records nothing.
    if (limits[unitType] != before)
        RecordChange();
    return true;
}

Text UnitLimit::GetDefaultText() const
{
    return Text(static_cast<unsigned int>(defaultLimit));
}

// Takes the limit in force now as the default, so it has to follow the FromString that set the
// limit, as in ApplyDeclaration.
void UnitLimit::AdoptAsDefault()
{
    const auto& limits = Objects::GetRuleValues().unitLimits;
    if (unitType < limits.size())
        defaultLimit = limits[unitType];
}

Text UnitLimitEnabled::ToString() const
{
    return Text(Objects::GetRuleValues().unitLimitEnabled);
}

bool UnitLimitEnabled::FromString(const Text& text)
{
    bool& enabled = Objects::GetRuleValues().unitLimitEnabled;
    // Starting from the current state gives TOGGLE its base. Text that is no switch word returns
    // false below and leaves the rule value alone.
    bool wanted = enabled;
    if (!ParseSwitch(text, enabled, wanted))
        return false;
    if (wanted == enabled)
        return true;
    enabled = wanted;
    RecordChange();
    return true;
}

void UnitLimitEnabled::AdoptAsDefault()
{
    defaultValue = Objects::GetRuleValues().unitLimitEnabled;
}

} // namespace Variable

// The caller gets the same object that was handed to the interpreter, so it can use the setting
// without looking it up by name.
std::shared_ptr<Variable::StringVar> CreateString(const Text& name, const Text& text, Persistence persistence)
{
    auto setting = std::make_shared<Variable::StringVar>(name, text, persistence);
    CLI::GetInterpreter().AddVariable(setting);
    return setting;
}

void ParseSupportedFactions(const Text& text)
{
    std::uint32_t& flags = Settings::GetValues().supportedFactions;
    // Clearing first makes the text replace the set, not add to it. "Regular, Foo" gives 0x200 and
    // one warning, "Regular, Regular" gives 0x200 as well, and a text with no known name leaves 0,
    // so no kind is set.
    flags = 0;
    Array<Text> words;
    StringTemplate<char>::Explode(',', text.c_str(), words);
    for (std::uint64_t i = 0; i < words.Count(); ++i) {
        const Text word = words[i].Trimmed();
        bool known = false;
        for (const FactionKind& kind : factionKinds)
            if (word == kind.name) {
                flags |= kind.flag;
                known = true;
            }
        if (!known)
            Logging::Log({Logging::Severity::NonFatalError, 4},
                         Text("Warning: Unsupported faction type for this build: '") + word + "'. Ignoring");
    }
}

// Walks the table and not the typed text, so the result has one fixed form for each set: 0xA00
// gives "Regular, Hybrid". SupportedFactions relies on this to detect real changes.
Text DescribeSupportedFactions()
{
    Text text;
    for (const FactionKind& kind : factionKinds)
        if (Settings::GetValues().supportedFactions & kind.flag)
            text = text.IsNotEmpty() ? text + ", " + kind.name : Text(kind.name);
    return text;
}

// The row number is the content code, so rows must not be reordered. Some components are negative
// or above 1; UpdateAppearanceColour drops the sign, which turns the Lava row into (3.0, 1.5,
// 1.25).
const float ContentColour[13][3] = {
    {1.0f, 1.0f, 1.0f},                                       // Unknown
    {0.25f, 0.25f, 0.25f},                                    // Granite
    {188.0f / 255.0f, 138.0f / 255.0f, 56.0f / 255.0f},       // Earth
    {0.5f, 1.0f, 0.5f},                                       // Grass
    {0.8f, 0.8f, 0.8f},                                       // Rock
    {1.2f, 1.2f, 0.72f},                                      // Sand
    {1.2f, 1.2f, 1.2f},                                       // Snow
    {0.6f, 0.6f, 0.6f},                                       // Foundation
    {0.3f, 0.3f, 0.3f},                                       // Road
    {-3.0f, -1.5f, -1.25f},                                   // Lava
    {-0.6f, -0.5f, -1.2f},                                    // Kelmite
    {0.15f, 0.18f, 0.3f},                                     // Water
    {1.0f, 1.0f, 1.0f},                                       // Clear
};

void UpdateAppearanceColour(std::uint32_t content)
{
    float* colour = Grid::planet.shared.colour;
    // Water is handled before the table is read, so its row there has no effect on this colour.
    if (content == Grid::CellStack::CompactCell::Water) {
        colour[0] = 0.7f;
        colour[1] = 0.8f;
        colour[2] = 1.0f;
        return;
    }
    // A code of 13 or more falls back to row 0, white, which keeps the index inside the table.
    const float* row = ContentColour[content < 13 ? content : 0];
    for (int i = 0; i < 3; ++i)
        colour[i] = std::fabs(row[i]);
}

} // namespace Reflection
