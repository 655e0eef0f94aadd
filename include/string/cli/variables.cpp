// variables.cpp - text conversions of the console variable types.
#include "include/string/cli/variables.h"

#include <algorithm>

#include "include/string/conversion.h"

namespace CLI {

namespace {

using Text = StringTemplate<char>;

/// The text between the first opening and the first closing bracket of one kind, tried in the
/// order (), {}, []; the whole text when no kind has both. A closing bracket before its opening
/// one is no pair (the text between would have a negative length).
Text VectorContent(const Text& text)
{
    static const char pairs[3][2] = {{'(', ')'}, {'{', '}'}, {'[', ']'}};
    const char* begin = text.c_str();
    const char* end = begin + text.Length();
    for (const auto& pair : pairs) {
        const char* open = std::find(begin, end, pair[0]);
        const char* close = std::find(begin, end, pair[1]);
        if (open != end && close != end && close > open)
            return Text(open + 1, static_cast<std::size_t>(close - open - 1));
    }
    return text;
}

/// Cuts a vector text into at most n + 1 pieces (the last one keeps any further separators) and
/// converts them in order; store(k, value) receives each converted piece at once. Returns the
/// number of pieces, or -1 at the first piece that does not convert.
template <class Store> int CutVector(const Text& text, std::uint64_t n, Store store)
{
    const Text content = VectorContent(text);
    const char* p = content.c_str();
    const char* end = p + content.Length();
    int pieces = 0;
    std::uint64_t cuts = 0;
    for (;;) {
        const char* pieceEnd = p;
        if (cuts < n)
            while (pieceEnd != end && *pieceEnd != ',' && *pieceEnd != ';')
                ++pieceEnd;
        else
            pieceEnd = end;
        Text piece(p, static_cast<std::size_t>(pieceEnd - p));
        piece.Trim();
        float value = 0.0f;
        if (!StringConversion::TryParseFloat(piece.c_str(), piece.Length(), value))
            return -1;
        store(pieces, value);
        ++pieces;
        if (pieceEnd == end)
            return pieces;
        p = pieceEnd + 1;
        ++cuts;
    }
}

/// The component a selector letter names (0 x, 1 y, 2 z, 3 w), or -1 for any other character.
int ComponentOf(char c)
{
    switch (c) {
    case 'R': case 'r': case 'U': case 'u': case 'X': case 'x': return 0;
    case 'G': case 'g': case 'V': case 'v': case 'Y': case 'y': return 1;
    case 'B': case 'b': case 'Z': case 'z': return 2;
    case 'A': case 'a': case 'W': case 'w': return 3;
    default: return -1;
    }
}

} // namespace

template <> Text SimpleVariable<int>::ToString() const
{
    return Text(value);
}

template <> bool SimpleVariable<int>::FromString(const Text& text)
{
    return StringConversion::TryParseInt(text.c_str(), value);
}

template <> Text SimpleVariable<float>::ToString() const
{
    return Text::FromFloat(value);
}

template <> bool SimpleVariable<float>::FromString(const Text& text)
{
    return StringConversion::TryParseFloat(text.c_str(), value);
}

template <> Text SimpleVariable<Text>::ToString() const
{
    return value;
}

template <> bool SimpleVariable<Text>::FromString(const Text& text)
{
    value = text;
    return true;
}

Text StringVariable::ToString() const
{
    return Text("'") + value + "'";
}

template <std::uint64_t N> Text VectorVariable<N>::ToString() const
{
    Text text("(");
    for (std::uint64_t i = 0; i < N; ++i)
        text = text + (i ? ", " : "") + Text::FromFloat(components[i]);
    return text + ")";
}

template <std::uint64_t N> bool VectorVariable<N>::FromString(const Text& text)
{
    const int pieces = CutVector(text, N, [this](int k, float value) {
        if (static_cast<std::uint64_t>(k) < N)
            components[k] = value;
    });
    if (pieces == 1) {
        for (std::uint64_t i = 1; i < N; ++i)
            components[i] = components[0];
        return true;
    }
    return pieces == static_cast<int>(N);
}

template <std::uint64_t N> bool VectorVariable<N>::SetComponents(const Text& selector, const Text& text)
{
    float values[N + 1] = {};
    int count = CutVector(text, N, [&values](int k, float value) { values[k] = value; });
    if (count < 0)
        return false;
    if (count == 1 && selector.Length() > 1) {
        count = static_cast<int>(selector.Length() < N ? selector.Length() : N);
        for (int i = 1; i < count; ++i)
            values[i] = values[0];
    }
    int next = 0;
    for (std::uint64_t i = 0; i < selector.Length() && next < count; ++i) {
        const int component = ComponentOf(selector[i]);
        if (component < 0)
            continue;
        if (static_cast<std::uint64_t>(component) >= N)
            return false;
        components[component] = values[next++];
    }
    return true;
}

template class SimpleVariable<int>;
template class SimpleVariable<float>;
template class SimpleVariable<Text>;
template class VectorVariable<3>;
template class VectorVariable<4>;

} // namespace CLI
