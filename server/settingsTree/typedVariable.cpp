// typedVariable.cpp - parsing, clamping and text forms of the typed settings; the helpers.
#include "server/settingsTree/typedVariable.h"

#include <limits>

#include "include/string/conversion.h"

namespace Reflection {

namespace Variable {

namespace {

using Text = StringTemplate<char>;

template <class T> T Clamp(T value, T minimum, T maximum)
{
    if (value < minimum)
        return minimum;
    if (maximum < value)
        return maximum;
    return value;
}

/// The parsers of promise 2; the wide form is clamped by the caller. current is the value before
/// the call (TOGGLE inverts it).
bool Parse(const Text& text, bool current, bool& value)
{
    value = current;
    return text.IsNotEmpty() && StringConversion::TryParseBool(text.c_str(), text.Length(), value);
}

/// Either notation read without wrapping (promise 2), so a number past 32 bits clamps alike.
bool ParseSigned(const Text& text, std::int64_t& value)
{
    return StringConversion::TryParseSaturated(text.c_str(), text.Length(), true, value);
}

bool ParseUnsigned(const Text& text, std::int64_t& value)
{
    return StringConversion::TryParseSaturated(text.c_str(), text.Length(), false, value);
}

bool Parse(const Text& text, int, std::int64_t& value)
{
    return ParseSigned(text, value);
}

bool Parse(const Text& text, unsigned int, std::int64_t& value)
{
    return ParseUnsigned(text, value);
}

bool Parse(const Text& text, unsigned char, unsigned char& value)
{
    // Above 255 is refused, not clamped, in either notation.
    std::int64_t parsed = 0;
    if (!ParseUnsigned(text, parsed) || parsed > 255)
        return false;
    value = static_cast<unsigned char>(parsed);
    return true;
}

bool Parse(const Text& text, float, float& value)
{
    return StringConversion::TryParseFloat(text.c_str(), text.Length(), value);
}

/// The type a parser of T produces: wide for the 32-bit integers.
template <class T> struct Parsed {
    using Type = T;
};
template <> struct Parsed<int> {
    using Type = std::int64_t;
};
template <> struct Parsed<unsigned int> {
    using Type = std::int64_t;
};

} // namespace

template <class T> bool TypedVariable<T>::FromString(const Text& text)
{
    using W = typename Parsed<T>::Type;
    const T before = *target;
    W parsed{};
    if (!Parse(text, before, parsed))
        return false;
    // The value already held stays as it is, even one outside the range (Resources/Energy/max
    // holds 0 below its range [1,32]): so every value's own text reads back unchanged, and a
    // saved world loads back to the same settings.
    if (parsed == static_cast<W>(before))
        return true;
    *target = static_cast<T>(Clamp<W>(parsed, static_cast<W>(minimum), static_cast<W>(maximum)));
    if (!(*target == before)) // a float's unordered values count as a change
        RecordChange();
    return true;
}

template class TypedVariable<bool>;
template class TypedVariable<int>;
template class TypedVariable<unsigned int>;
template class TypedVariable<unsigned char>;
template class TypedVariable<float>;

} // namespace Variable

namespace {

template <class V, class... A> std::shared_ptr<V> Add(A&&... arguments)
{
    auto setting = std::make_shared<V>(std::forward<A>(arguments)...);
    CLI::GetInterpreter().AddVariable(setting);
    return setting;
}

using Content = Grid::CellStack::CompactCell::Content;

} // namespace

std::shared_ptr<Variable::TypedVariable<int>> CreateInt32(const StringTemplate<char>& name, int& target, int minimum,
                                                          int maximum, Persistence persistence)
{
    return Add<Variable::TypedVariable<int>>(name, persistence, &target, minimum, maximum);
}

std::shared_ptr<Variable::TypedVariable<unsigned int>> CreateUInt32(const StringTemplate<char>& name,
                                                                    unsigned int& target, unsigned int minimum,
                                                                    unsigned int maximum, Persistence persistence)
{
    return Add<Variable::TypedVariable<unsigned int>>(name, persistence, &target, minimum, maximum);
}

std::shared_ptr<Variable::TypedVariable<float>> CreateFloat32(const StringTemplate<char>& name, float& target,
                                                              float minimum, float maximum, Persistence persistence)
{
    return Add<Variable::TypedVariable<float>>(name, persistence, &target, minimum, maximum);
}

std::shared_ptr<Variable::TypedVariable<bool>> CreateBool(const StringTemplate<char>& name, bool& target,
                                                          Persistence persistence)
{
    return Add<Variable::TypedVariable<bool>>(name, persistence, &target);
}

std::shared_ptr<Variable::TypedVariable<unsigned char>> CreateUInt8(const StringTemplate<char>& name,
                                                                    unsigned char& target, Persistence persistence)
{
    return Add<Variable::TypedVariable<unsigned char>>(name, persistence, &target);
}

std::shared_ptr<Variable::Base> CreateEnum(const StringTemplate<char>& name, std::uint32_t& target,
                                           Persistence persistence)
{
    return Add<Variable::MappedEnumVariable<Content, std::uint32_t>>(name, persistence, &target);
}

std::shared_ptr<Variable::Base> CreateEnum(const StringTemplate<char>& name, std::int32_t& target,
                                           Persistence persistence)
{
    return Add<Variable::MappedEnumVariable<Content, std::int32_t>>(name, persistence, &target);
}

void CreateNoiseSettings(Grid::TPlanetConfig& config, const std::shared_ptr<CLI::Folder>& folder)
{
    CLI::Interpreter& cli = CLI::GetInterpreter();
    cli.PushFocus(folder);
    CreateInt32("baseHeight", config.baseHeight, -16, 15, Persistence::SavedFixed);
    CreateFloat32("noiseHeightScale", config.noiseHeightScale, 0.0f, 10.0f, Persistence::SavedFixed);
    CreateFloat32("frequency", config.frequency, 0.0f, 10.0f, Persistence::SavedFixed);
    CreateInt32("dampening", config.dampening, 0, 10, Persistence::SavedFixed);
    cli.PopFocus();
}

} // namespace Reflection
