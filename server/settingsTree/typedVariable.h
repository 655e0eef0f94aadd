// typedVariable.h - settings bound to a value of a plain type (a switch, a count, a factor) or of
// an enumeration with a fixed name table, and the helpers that create them in the interpreter's
// focus folder.
//
// Promises (beside those of variable.h):
//   1. A typed setting clamps every accepted number into [minimum, maximum]; an out-of-range
//      number is accepted and clamped, never refused. A bool is always within [false,true], a
//      UInt8 within [1,32]. The number the setting already holds is kept as it is, even outside
//      the range, so FromString(ToString()) never changes a value.
//   2. Int32 and UInt32 read a number of any length, decimal or "0x" and at least one more
//      character as hexadecimal: one beyond 32 bits is out of range and so clamps like any
//      other in either notation ("99999999999" and "0x7FFFFFFFF" give the maximum). UInt8
//      refuses anything above 255, in either notation, before it clamps. Floats
//      take an optional sign, digits with at most one inner '.', an optional exponent, and "inf".
//      Bools take the words of StringConversion::TryParseBool and TOGGLE; the empty text, which
//      that parser would read as true, is refused.
//   3. An enumeration takes exactly one of its names (case-sensitive, no blanks removed); it
//      stores the name's number. A number outside the table shows as the name of value 0
//      (MappedEnumVariable) or "<Invalid Enumeration Value>" (EnumVariable).
//   4. The default is the bound value at construction for a typed setting, enumerator 0 for an
//      enumeration, until AdoptAsDefault.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "include/string/cli/interpreter.h"
#include "server/settingsTree/variable.h"
#include "server/settings/settings.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/planet.h"

namespace Reflection {

namespace Variable {

/// The fixed properties of one value type T: type text, text form, fixed range.
template <class T> struct TypeTraits;
template <> struct TypeTraits<bool> {
    static constexpr const char* typeText = "Bool";
    static constexpr bool lowest = false;
    static constexpr bool highest = true;
    static StringTemplate<char> Format(bool v) { return StringTemplate<char>(v); }
};
template <> struct TypeTraits<int> {
    static constexpr const char* typeText = "Int32";
    static StringTemplate<char> Format(int v) { return StringTemplate<char>(v); }
};
template <> struct TypeTraits<unsigned int> {
    static constexpr const char* typeText = "UInt32";
    static StringTemplate<char> Format(unsigned int v) { return StringTemplate<char>(v); }
};
template <> struct TypeTraits<unsigned char> {
    static constexpr const char* typeText = "UInt8";
    static constexpr unsigned char lowest = 1;
    static constexpr unsigned char highest = 32;
    static StringTemplate<char> Format(unsigned char v) { return StringTemplate<char>(static_cast<unsigned int>(v)); }
};
template <> struct TypeTraits<float> {
    static constexpr const char* typeText = "Float32";
    static StringTemplate<char> Format(float v) { return StringTemplate<char>::FromFloat(v); }
};

/// Instantiated for bool, int, unsigned int, unsigned char and float (typedVariable.cpp).
template <class T> class TypedVariable : public Base {
public:
    /// For int, unsigned int and float.
    TypedVariable(const StringTemplate<char>& name, Persistence persistence, T* target, T minimum, T maximum)
        : Base(name, TypeTraits<T>::typeText, persistence), target(target), defaultValue(*target), minimum(minimum),
          maximum(maximum) {}
    /// For bool and unsigned char, with their fixed ranges.
    TypedVariable(const StringTemplate<char>& name, Persistence persistence, T* target)
        requires(std::is_same_v<T, bool> || std::is_same_v<T, unsigned char>)
        : TypedVariable(name, persistence, target, TypeTraits<T>::lowest, TypeTraits<T>::highest) {}

    StringTemplate<char> ToString() const override { return TypeTraits<T>::Format(*target); }
    bool FromString(const StringTemplate<char>& text) override;
    StringTemplate<char> GetRangeText() const override
    {
        return StringTemplate<char>("[") + TypeTraits<T>::Format(minimum) + "," + TypeTraits<T>::Format(maximum) + "]";
    }
    StringTemplate<char> GetDefaultText() const override { return TypeTraits<T>::Format(defaultValue); }
    void AdoptAsDefault() override { defaultValue = *target; }

private:
    T* target;
    T defaultValue;
    T minimum;
    T maximum;
};

extern template class TypedVariable<bool>;
extern template class TypedVariable<int>;
extern template class TypedVariable<unsigned int>;
extern template class TypedVariable<unsigned char>;
extern template class TypedVariable<float>;

/// The names of one enumeration E, in value order, and its type text.
template <class E> struct EnumTraits;

template <> struct EnumTraits<Grid::CellStack::CompactCell::Content> {
    static constexpr const char* typeText = "Content";
    static constexpr const char* names[] = {"Unknown", "Granite", "Earth", "Grass", "Rock", "Sand", "Snow",
                                            "Foundation", "Road", "Lava", "Kelmite", "Water", "Clear"};
};
template <> struct EnumTraits<Settings::WorldDiscovery> {
    static constexpr const char* typeText = "WorldDiscovery";
    static constexpr const char* names[] = {"None", "Oceans", "Liquids", "FullTerrain"};
};
template <> struct EnumTraits<Settings::GameGoal> {
    static constexpr const char* typeText = "GameGoal";
    static constexpr const char* names[] = {"None", "ConquerNexus"};
};
template <> struct EnumTraits<RuntimeConfig::DoomsdayWeapons> {
    static constexpr const char* typeText = "DoomsdayWeapons";
    static constexpr const char* names[] = {"Expose", "Conceal", "Disallow"};
};

/// All names of E in value order joined by ", " (built once).
template <class E> const StringTemplate<char>& EnumRangeText()
{
    static const StringTemplate<char> text = [] {
        StringTemplate<char> joined;
        for (const char* name : EnumTraits<E>::names)
            joined = joined.IsEmpty() ? StringTemplate<char>(name) : joined + ", " + name;
        return joined;
    }();
    return text;
}

/// An enumeration E whose number is kept in a field of type S.
template <class E, class S> class MappedEnumVariable : public Base {
public:
    MappedEnumVariable(const StringTemplate<char>& name, Persistence persistence, S* target)
        : Base(name, EnumTraits<E>::typeText, persistence), target(target), defaultValue(static_cast<S>(0)) {}

    StringTemplate<char> ToString() const override { return NameOf(*target); }
    bool FromString(const StringTemplate<char>& text) override
    {
        const S before = *target;
        std::int64_t index = 0;
        for (const char* name : EnumTraits<E>::names) {
            if (text == name) {
                *target = static_cast<S>(index);
                if (*target != before)
                    RecordChange();
                return true;
            }
            ++index;
        }
        return false;
    }
    StringTemplate<char> GetRangeText() const override { return EnumRangeText<E>(); }
    StringTemplate<char> GetDefaultText() const override { return NameOf(defaultValue); }
    void AdoptAsDefault() override { defaultValue = *target; }

protected:
    /// The name of value 0 outside the table (promise 3); EnumVariable shows its own text.
    virtual const char* OutsideText() const { return EnumTraits<E>::names[0]; }

private:
    StringTemplate<char> NameOf(S value) const
    {
        constexpr std::int64_t count = sizeof EnumTraits<E>::names / sizeof EnumTraits<E>::names[0];
        const auto index = static_cast<std::int64_t>(value);
        return StringTemplate<char>(index >= 0 && index < count ? EnumTraits<E>::names[index] : OutsideText());
    }

    S* target;
    S defaultValue;
};

template <class E> class EnumVariable : public MappedEnumVariable<E, E> {
public:
    EnumVariable(const StringTemplate<char>& name, Persistence persistence, E* target)
        : MappedEnumVariable<E, E>(name, persistence, target) {}

protected:
    const char* OutsideText() const override { return "<Invalid Enumeration Value>"; }
};

} // namespace Variable

// Creation helpers: each makes the setting, adds it to the interpreter's focus folder (a bad or
// duplicate name is AddVariable's exception) and returns it.
std::shared_ptr<Variable::TypedVariable<int>> CreateInt32(const StringTemplate<char>& name, int& target, int minimum,
                                                          int maximum, Persistence persistence);
std::shared_ptr<Variable::TypedVariable<unsigned int>> CreateUInt32(const StringTemplate<char>& name,
                                                                    unsigned int& target, unsigned int minimum,
                                                                    unsigned int maximum, Persistence persistence);
std::shared_ptr<Variable::TypedVariable<float>> CreateFloat32(const StringTemplate<char>& name, float& target,
                                                              float minimum, float maximum, Persistence persistence);
std::shared_ptr<Variable::TypedVariable<bool>> CreateBool(const StringTemplate<char>& name, bool& target,
                                                          Persistence persistence);
std::shared_ptr<Variable::TypedVariable<unsigned char>> CreateUInt8(const StringTemplate<char>& name,
                                                                    unsigned char& target, Persistence persistence);
/// An enumeration bound to a value of its own type.
template <class E>
std::shared_ptr<Variable::EnumVariable<E>> CreateEnum(const StringTemplate<char>& name, E& target,
                                                      Persistence persistence)
{
    auto setting = std::make_shared<Variable::EnumVariable<E>>(name, persistence, &target);
    CLI::GetInterpreter().AddVariable(setting);
    return setting;
}
/// A terrain content code kept in a 32-bit field (the planet record's content fields).
std::shared_ptr<Variable::Base> CreateEnum(const StringTemplate<char>& name, std::uint32_t& target,
                                           Persistence persistence);
std::shared_ptr<Variable::Base> CreateEnum(const StringTemplate<char>& name, std::int32_t& target,
                                           Persistence persistence);

/// baseHeight [-16,15], noiseHeightScale [0,10], frequency [0,10], dampening [0,10], all class 4,
/// bound to config and created in folder; the focus is restored.
void CreateNoiseSettings(Grid::TPlanetConfig& config, const std::shared_ptr<CLI::Folder>& folder);

} // namespace Reflection
