// customSettings.h - the settings that are not one value of a plain type: a free text, the set
// of faction kinds the server accepts, the Nexus AI switch, the Nexus vehicles' turret list, one
// unit limit and the unit-limit switch; and the appearance colour taken from a terrain content.
//
// Promises (beside those of variable.h):
//   1. StringVar accepts every text as it is.
//   2. SupportedFactions accepts every text: each entry of the comma list that names no kind
//      (the empty entry included) is logged ("Warning: Unsupported faction type for this build:
//      '...'. Ignoring", NonFatalError, kind 4) and skipped. A change is recorded only when the
//      value text changed, so the same set in another order records nothing.
//   3. The two switches take only whole boolean words (YES/NO, TRUE/FALSE, ON/OFF,
//      ENABLED/DISABLED, 1/0, any letter case) and TOGGLE; their type text is "bool".
//   4. NexusAIEnabled changed while the session service is online stops the AI player (off) or
//      starts it with the Nexus faction's token (on), through the server's hooks; offline only
//      the switch changes. No token is ever put into a text.
//   5. NexusVehicleTurrets refuses the whole list when one entry names no turret or one that
//      plants may not produce; a name given twice counts twice; the empty text is the empty list.
//   6. UnitLimit refuses a negative number, a number it cannot read and a unit type of 62 or more;
//      it stores at most 65535.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/array.h"
#include "server/settingsTree/variable.h"

namespace Reflection {

namespace Variable {

class StringVar : public Base {
public:
    StringVar(const StringTemplate<char>& name, const StringTemplate<char>& text, Persistence persistence)
        : Base(name, "String", persistence), value(text), defaultText(text) {}
    StringTemplate<char> ToString() const override { return value; }
    bool FromString(const StringTemplate<char>& text) override;
    StringTemplate<char> GetDefaultText() const override { return defaultText; }
    void AdoptAsDefault() override { defaultText = value; }

private:
    StringTemplate<char> value;
    StringTemplate<char> defaultText;
};

/// Bound to Settings::Values::supportedFactions.
class SupportedFactions : public Base {
public:
    explicit SupportedFactions(const StringTemplate<char>& name);
    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>& text) override;
    StringTemplate<char> GetRangeText() const override { return "'Spectator', 'Regular', 'Kelmite', 'Hybrid'"; }
    StringTemplate<char> GetDefaultText() const override { return defaultText; }
    void AdoptAsDefault() override { defaultText = ToString(); }

private:
    StringTemplate<char> defaultText;
};

/// Bound to Settings::Values::enableAI.
class NexusAIEnabled : public Base {
public:
    explicit NexusAIEnabled(const StringTemplate<char>& name);
    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>& text) override;
    StringTemplate<char> GetRangeText() const override { return "[false,true]"; }
    StringTemplate<char> GetDefaultText() const override { return defaultText; }
    void AdoptAsDefault() override { defaultText = ToString(); }

private:
    StringTemplate<char> defaultText;
};

/// Bound to Settings::Values::vehicleTurrets.
class NexusVehicleTurrets : public Base {
public:
    explicit NexusVehicleTurrets(const StringTemplate<char>& name);
    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>& text) override;
    StringTemplate<char> GetRangeText() const override;
    StringTemplate<char> GetDefaultText() const override { return defaultText; }
    void AdoptAsDefault() override { defaultText = ToString(); }

private:
    StringTemplate<char> defaultText;
    Array<StringTemplate<char>> words; ///< kept for reuse between calls
};

/// Bound to the unit type's entry of Objects::RuleValues::unitLimits.
class UnitLimit : public Base {
public:
    UnitLimit(const StringTemplate<char>& name, std::uint8_t unitType)
        : Base(name, "Count16", Persistence::SavedWins), unitType(unitType) {}
    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>& text) override;
    StringTemplate<char> GetRangeText() const override { return "[0,65535]"; }
    StringTemplate<char> GetDefaultText() const override;
    void AdoptAsDefault() override;

private:
    std::uint8_t unitType;
    std::uint16_t defaultLimit = 0;
};

/// Bound to Objects::RuleValues::unitLimitEnabled.
class UnitLimitEnabled : public Base {
public:
    explicit UnitLimitEnabled(const StringTemplate<char>& name) : Base(name, "bool", Persistence::SavedWins) {}
    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>& text) override;
    StringTemplate<char> GetRangeText() const override { return "[false,true]"; }
    StringTemplate<char> GetDefaultText() const override { return StringTemplate<char>(defaultValue); }
    void AdoptAsDefault() override;

private:
    bool defaultValue = true;
};

} // namespace Variable

/// A StringVar whose value and default are text, added to the interpreter's focus folder.
std::shared_ptr<Variable::StringVar> CreateString(const StringTemplate<char>& name, const StringTemplate<char>& text,
                                                  Persistence persistence);

/// Rebuilds Settings::Values::supportedFactions from a comma list of kind names (promise 2).
void ParseSupportedFactions(const StringTemplate<char>& text);
/// The kinds set, in the order Spectator, Regular, Kelmite, Hybrid, joined by ", "; empty when
/// none is set.
StringTemplate<char> DescribeSupportedFactions();

/// One red, green, blue triple per terrain content code 0 to 12.
extern const float ContentColour[13][3];
/// The planet's appearance colour from a content code 0 to 12: Water gives (0.7, 0.8, 1.0),
/// every other code the absolute values of its ContentColour row.
void UpdateAppearanceColour(std::uint32_t content);

} // namespace Reflection
