// obj_converter.cpp - construction of the converter, the statement number parsers and the log.
#include "include/geometry/converter/obj_converter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "include/string/conversion.h"

namespace Converter {

const char* SkipSeparators(const char* p, const char* end)
{
    while (p < end && IsSeparator(*p))
        ++p;
    return p;
}

const char* TokenEnd(const char* p, const char* end)
{
    while (p < end && !IsSeparator(*p))
        ++p;
    return p;
}

namespace {

/// Tokens longer than this are no number the parsers accept; they give 0.
constexpr std::size_t maxNumberLength = 63;

/// The token [begin, end) parsed by parse into value; false (value untouched) when it is empty,
/// too long or not a number.
template <class V, class P> bool ParseToken(const char* begin, const char* end, V& value, P parse)
{
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (length == 0 || length > maxNumberLength)
        return false;
    char text[maxNumberLength + 1];
    std::memcpy(text, begin, length);
    text[length] = 0;
    return parse(text, value);
}

/// ParseToken with TryParseFloat, without the copy: the zero-terminated text ends at the token's
/// first zero character, so the counted form over the characters before it reads the same.
bool ParseFloatToken(const char* begin, const char* end, float& value)
{
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (length == 0 || length > maxNumberLength)
        return false;
    const void* zero = std::memchr(begin, 0, length);
    const std::size_t text = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : length;
    return StringConversion::TryParseFloat(begin, text, value);
}

/// ParseToken with TryParseInt. A run of one to nine digits, the common case, is its own value
/// (it always fits); anything else takes the general path.
bool ParseIntToken(const char* begin, const char* end, int& value)
{
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (length != 0 && length <= 9) {
        int v = 0;
        std::size_t i = 0;
        for (; i < length && begin[i] >= '0' && begin[i] <= '9'; ++i)
            v = v * 10 + (begin[i] - '0');
        if (i == length) {
            value = v;
            return true;
        }
    }
    return ParseToken(begin, end, value, [](const char* s, int& x) { return StringConversion::TryParseInt(s, x); });
}

/// Parses up to n floats of [text, end), separated by runs of blanks and tabs, into out (0 for
/// each missing or bad one; a NaN or an infinity is as bad as any other malformed number).
void ParseFloats(const char* text, const char* end, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = 0.0f;
    const char* p = SkipSeparators(text, end);
    for (int i = 0; i < n && p < end; ++i) {
        const char* tokenEnd = TokenEnd(p, end);
        float value = 0.0f;
        if (ParseFloatToken(p, tokenEnd, value) && std::isfinite(value))
            out[i] = value;
        p = SkipSeparators(tokenEnd, end);
    }
}

/// Replaces a reference beyond count records by 0 and counts it.
void CheckReference(int& index, std::uint64_t count, std::uint32_t& broken)
{
    const std::int64_t magnitude = index < 0 ? -static_cast<std::int64_t>(index) : index;
    if (static_cast<std::uint64_t>(magnitude) > count) {
        index = 0;
        ++broken;
    }
}

} // namespace

void ParseFloats3(Container::BasicBuffer<Math::TVec3<float>, Strategy::Primitive>& buffer, const char* text,
                  const char* end)
{
    float f[3];
    ParseFloats(text, end, f, 3);
    buffer.Append(Math::TVec3<float>{f[0], f[1], f[2]});
}

void ParseFloats2(Container::BasicBuffer<Math::TVec2<float>, Strategy::Primitive>& buffer, const char* text,
                  const char* end)
{
    float f[2];
    ParseFloats(text, end, f, 2);
    buffer.Append(Math::TVec2<float>{f[0], f[1]});
}

StringA BoxText(const float box[6])
{
    auto f = [](float v) { return StringA::FromFloat(v); };
    return "(" + f(box[0]) + ", " + f(box[2]) + ", " + f(box[4]) + ") - (" + f(box[1]) + ", " + f(box[3]) + ", " +
           f(box[5]) + ")";
}

ObjConverter::ObjConverter() : callback(&default_callback) {}

ObjConverter::~ObjConverter() = default;

ObjConverter& ObjConverter::Instance()
{
    static ObjConverter converter;
    return converter;
}

void ObjConverter::ParseFaceCorner(const char* text, const char* end, int& v, int& n, int& t)
{
    int parts[3] = {0, 0, 0};
    const char* p = text;
    for (int i = 0; i < 3 && p <= end; ++i) {
        const char* partEnd = p;
        while (partEnd < end && *partEnd != '/')
            ++partEnd;
        int value = 0;
        if (ParseIntToken(p, partEnd, value))
            parts[i] = value;
        if (partEnd == end)
            break;
        p = partEnd + 1;
    }
    v = parts[0];
    t = parts[1];
    n = parts[2];
    CheckReference(v, positions.Count(), broken_vertex_links);
    CheckReference(t, texcoords.Count(), broken_texcoord_links);
    CheckReference(n, normals.Count(), broken_normal_links);
}

void ObjConverter::Log(const StringA& text)
{
    if (!log)
        return;
    // Each Log ends its line and EndLine adds an empty one: "OBJ: ", the text, a blank line.
    log->Log("OBJ: ");
    log->Log(text, false);
    log->EndLine();
}

} // namespace Converter
