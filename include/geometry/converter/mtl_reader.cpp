// mtl_reader.cpp - the Wavefront material library reader and the texture import: materials with
// their colours and shininess, map statements, and the images of a material turned into one
// texture field each, under a unique 8-character short name.
//
// Promises:
//   1. Any library text and any referenced file give materials, never an assertion: statements
//      that do not fit are ignored or logged, an image that does not load is a message and the
//      material goes on without it, an encoding that fails leaves the texture an empty field.
//   2. A texture is created once per key (colour path "|" transparency path, or bump path) and
//      shared by every material of the read that names the same files.
//   3. Short names are unique within texture_names.
//   4. Only a regular file of at most maxLibraryBytes is read (a FIFO or a device is skipped
//      without blocking), and a line longer than 64 KiB is skipped: memory and time stay in
//      proportion to a library of that size.
//   5. Runs of blanks and tabs separate the words of a statement.
// Comments ("#", "//", "/* */") are removed by the line reader, so a map path holding "//" is cut
// there. Only the first character of a statement is compared case-sensitively ("Map_Kd" is no
// map statement, "map_kd" is).
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "include/container/string_list.h"
#include "include/container/tokenizer.h"
#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/geometry/converter/obj_converter.h"
#include "include/image/converter/image_format.h"
#include "include/image/converter/texture_field.h"
#include "include/string/conversion.h"
#include "include/string/string_file.h"
#include "platform/stdio_file.h"

namespace Converter {

namespace {

constexpr std::uint64_t layerMode = 0x2100;

/// The wide text narrowed by keeping the low byte of each character.
StringA Narrow(const StringW& text)
{
    return StringA(text);
}

/// Removes leading and trailing spaces, tabs, CRs and LFs.
StringA TrimLine(const StringA& line)
{
    std::uint64_t first = 0;
    std::uint64_t last = line.Length();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (first < last && blank(line[first]))
        ++first;
    while (last > first && blank(line[last - 1]))
        --last;
    return StringA(line.c_str() + first, last - first);
}

/// The text of a line from position from (0-based) on; empty when the line is shorter.
StringA From(const StringA& line, std::uint64_t from)
{
    return from < line.Length() ? StringA(line.c_str() + from, line.Length() - from) : StringA();
}

bool StartsWith(const StringA& line, const char* prefix, bool ignoreCase)
{
    for (std::uint64_t i = 0; prefix[i]; ++i) {
        if (i >= line.Length())
            return false;
        char a = line[i];
        char b = prefix[i];
        if (ignoreCase) {
            if (a >= 'A' && a <= 'Z')
                a = static_cast<char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z')
                b = static_cast<char>(b - 'A' + 'a');
        }
        if (a != b)
            return false;
    }
    return true;
}

/// A line of a library longer than this is skipped: no statement needs it.
constexpr std::uint64_t maxLineLength = 64 * 1024;

/// The words of text, separated by runs of blanks and tabs.
std::vector<StringA> Words(const StringA& text)
{
    std::vector<StringA> words;
    const char* end = text.c_str() + text.Length();
    for (const char* p = SkipSeparators(text.c_str(), end); p < end;) {
        const char* wordEnd = TokenEnd(p, end);
        words.emplace_back(p, static_cast<std::uint64_t>(wordEnd - p));
        p = SkipSeparators(wordEnd, end);
    }
    return words;
}

/// The text of a (trimmed) line from position from on, without the blanks and tabs before it.
StringA Rest(const StringA& line, std::uint64_t from)
{
    const char* end = line.c_str() + line.Length();
    const char* first = from < line.Length() ? SkipSeparators(line.c_str() + from, end) : end;
    return StringA(first, static_cast<std::uint64_t>(end - first));
}

/// The line starts with the keyword followed by a blank or a tab (and so by an argument, the
/// line being trimmed).
bool IsKeyword(const StringA& line, const char* keyword, bool ignoreCase)
{
    const std::uint64_t n = std::strlen(keyword);
    return line.Length() > n && StartsWith(line, keyword, ignoreCase) && IsSeparator(line[n]);
}

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

/// The reason text of a failed load.
StringA ReasonOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Except::Exception& e) {
        return StringA(e.GetTypePath().text) + ": " + e.what();
    } catch (const std::exception& e) {
        return StringA(e.what());
    } catch (...) {
        return StringA("?");
    }
}

/// Loads path into image (colour, 3 channels before loading); the reason on failure.
bool LoadImage(const StringW& path, RgbImage& image, StringA& reason)
{
    image.content = Image::contentColor;
    image.channels = 3;
    try {
        ImageFormat::LoadFromFile(image, path);
        return true;
    } catch (...) {
        reason = ReasonOf(std::current_exception());
        return false;
    }
}

/// image with newChannels channels per pixel: the first channels copied, added ones repeating
/// the old last channel (when there was one).
void SetChannelCount(RgbImage& image, std::uint8_t newChannels)
{
    if (image.channels == newChannels)
        return;
    RgbImage result(image.width, image.height, newChannels, image.content);
    result.name = image.name;
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    const unsigned keep = image.channels < newChannels ? image.channels : newChannels;
    for (std::uint64_t p = 0; p < pixels; ++p) {
        const unsigned char* from = image.pixels.get() + p * image.channels;
        unsigned char* to = result.pixels.get() + p * newChannels;
        for (unsigned c = 0; c < keep; ++c)
            to[c] = from[c];
        for (unsigned c = keep; c < newChannels; ++c)
            to[c] = image.channels ? from[image.channels - 1] : 0;
    }
    image = result;
}

/// Sets channel c of every pixel to value.
void SetChannel(RgbImage& image, unsigned c, unsigned char value)
{
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    for (std::uint64_t p = 0; p < pixels && c < image.channels; ++p)
        image.pixels[p * image.channels + c] = value;
}

} // namespace

// ---------------------------------------------------------------- short names and hashes

std::uint64_t HashTextureFields(const Array<Zarn::FieldBytes, Strategy::Adopt>& fields)
{
    std::uint64_t h = 0;
    for (const Zarn::FieldBytes& bytes : fields) {
        std::uint64_t a = 0;
        for (unsigned char b : bytes) {
            a += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(b)));
            a *= 1025;
            a ^= a >> 6;
        }
        std::uint64_t f = a * 9;
        f ^= f >> 11;
        f *= 32769;
        h = h * 17 + f;
    }
    return h;
}

namespace {
char CharAt(std::uint64_t name, unsigned i)
{
    return static_cast<char>((name >> (8 * i)) & 0xFF);
}
void SetCharAt(std::uint64_t& name, unsigned i, char c)
{
    name &= ~(std::uint64_t{0xFF} << (8 * i));
    name |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * i);
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

std::uint64_t MakeShortName(const StringW& text)
{
    std::uint64_t name = 0;
    for (unsigned i = 0; i < 8; ++i)
        SetCharAt(name, i, i < text.Length() ? static_cast<char>(text[i] & 0xFF) : ' ');
    return name;
}

StringA ShortNameToString(std::uint64_t shortName)
{
    char text[9];
    for (unsigned i = 0; i < 8; ++i)
        text[i] = CharAt(shortName, i);
    unsigned length = 8;
    while (length > 1 && text[length - 1] == ' ')
        --length;
    text[length] = 0;
    return StringA(text); // ends at the first zero character
}

void IncrementShortName(std::uint64_t& shortName)
{
    unsigned p = 7; // 0-based position of the last non-blank character, at least 0
    while (p > 0 && CharAt(shortName, p) == ' ')
        --p;
    if (!IsDigit(CharAt(shortName, p))) {
        SetCharAt(shortName, p < 7 ? p + 1 : p, '0');
        return;
    }
    unsigned q = p;
    while (q > 0 && IsDigit(CharAt(shortName, q - 1)))
        --q;
    for (unsigned i = p + 1; i-- > q;) {
        const char c = CharAt(shortName, i);
        if (c != '9') {
            SetCharAt(shortName, i, static_cast<char>(c + 1));
            return;
        }
        SetCharAt(shortName, i, '0');
    }
    // Every digit was 9: the run grows by one ("99" -> "100"), or, when full, a "1" goes before it.
    if (p < 7) {
        SetCharAt(shortName, q, '1');
        for (unsigned i = q + 1; i <= p + 1; ++i)
            SetCharAt(shortName, i, '0');
    } else if (q > 0) {
        SetCharAt(shortName, q - 1, '1');
    }
}

// ---------------------------------------------------------------- the library reader

void ObjConverter::LoadObjMaterialLibrary(const FileSystem::Entry* entry)
{
    if (!entry)
        return;
    FileSystem::Folder libraryFolder;
    // The entry names a file the OBJ reader found, so its folder exists: failing here is a fault.
    if (!libraryFolder.ChangeTo(entry->GetFolder())) {
        QV_FATAL("unable to locate material folder");
        return;
    }
    // Only a regular file of bounded size is a library: a FIFO would block the open and a device
    // such as /dev/zero would read without end.
    {
        Platform::File probe;
        const StringW& location = entry->GetLocation();
        if (!probe.OpenRegular(location.data, location.length))
            return;
        const std::int64_t size = probe.Length();
        if (size < 0 || static_cast<std::uint64_t>(size) > maxLibraryBytes) {
            Log("Warning: material library skipped, larger than " + StringA(static_cast<unsigned long long>(maxLibraryBytes)) +
                " bytes");
            return;
        }
    }
    StringFile file(StringFile::stripLineComments | StringFile::stripMarkerComments | StringFile::stripBlockComments);
    if (!file.Open(entry->GetLocation()))
        return;

    ObjMaterial* material = nullptr;
    StringW color, alpha, bump;
    StringA raw;
    std::uint64_t bytesRead = 0;
    for (;;) {
        try {
            if (!file.ReadLine(raw))
                break;
        } catch (const Except::Exception&) {
            break; // a damaged read ends the library like its end
        }
        bytesRead += raw.Length() + 1;
        if (bytesRead > maxLibraryBytes)
            break; // the file grew past the bound while it was read
        if (raw.Length() > maxLineLength) {
            Log("Warning: line longer than " + StringA(static_cast<unsigned long long>(maxLineLength)) +
                " characters skipped");
            continue;
        }
        const StringA line = TrimLine(raw);
        if (line.IsEmpty())
            continue;
        switch (line[0]) {
        case 'K': {
            if (!material || line.Length() < 2)
                break;
            float* colour = nullptr;
            if (line[1] == 'a')
                colour = material->info.ambient;
            else if (line[1] == 'd')
                colour = material->info.diffuse;
            else if (line[1] == 's')
                colour = material->info.specular;
            if (!colour)
                break;
            colour[3] = 1.0f;
            const std::vector<StringA> parts = Words(From(line, 3));
            if (parts.size() == 3)
                for (int i = 0; i < 3; ++i)
                    StringConversion::TryParseFloat(parts[i].c_str(), colour[i]);
            if (line[1] == 'a') {
                for (int i = 0; i < 4; ++i)
                    colour[i] = Clamp01(static_cast<float>(static_cast<double>(colour[i]) + 0.1));
            } else if (line[1] == 'd') {
                for (int i = 0; i < 4; ++i)
                    colour[i] = Clamp01(colour[i]);
            }
            break;
        }
        case 'N': {
            if (line.Length() < 2 || line[1] != 's' || !material)
                break;
            float value;
            if (StringConversion::TryParseFloat(Rest(line, 3).c_str(), value)) {
                float s = static_cast<float>(static_cast<double>(value) / 10.0);
                if (s < 0.3f)
                    s = 0.3f;
                if (s > 1.0f)
                    s = 1.0f;
                if (std::isnan(s))
                    s = 0.3f; // a NaN shininess is none of the bounds; take the lower one
                material->info.shininess = s;
            }
            break;
        }
        case 'b':
            if (!IsKeyword(line, "bump", false) || !material)
                break;
            bump = ParseMapStatement(line, libraryFolder, material->map_scale);
            Log("bump map set to '" + Narrow(bump) + "'");
            break;
        case 'm':
            if (!material) {
                Log("Warning: trying to set map without material");
            } else if (IsKeyword(line, "map_Kd", true)) {
                color = ParseMapStatement(line, libraryFolder, material->map_scale);
                Log("color map set to '" + Narrow(color) + "'");
            } else if (IsKeyword(line, "map_d", true)) {
                alpha = ParseMapStatement(line, libraryFolder, material->map_scale);
                Log("transparency map set to '" + Narrow(alpha) + "'");
            } else {
                Log("Warning: trying to set unknown map type '" + ExtractFirstWord(line) + "'");
            }
            break;
        case 'n': {
            if (line.Length() < 6 || !StartsWith(line, "newmtl", false))
                break;
            FinishMaterial(material, color, alpha, bump);
            color = alpha = bump = StringW();
            material = materials.Append(new ObjMaterial);
            material->name = Rest(line, 6);
            material_by_name.Set(material->name, material);
            Log("created material '" + material->name + "'");
            break;
        }
        default:
            break;
        }
    }
    FinishMaterial(material, color, alpha, bump);
}

void ObjConverter::FinishMaterial(ObjMaterial* material, const StringW& color, const StringW& alpha, const StringW& bump)
{
    if (!material || (color.IsEmpty() && alpha.IsEmpty() && bump.IsEmpty()))
        return;
    material->color_texture = ImportColorTexture(color, alpha);
    material->bump_texture = ImportBumpTexture(bump);
    if (bump.IsNotEmpty() && material->bump_texture)
        callback->ReportMessage("bump map loaded '" + Narrow(bump) + "'");
    const unsigned k = (material->color_texture ? 1u : 0u) + (material->bump_texture ? 1u : 0u);
    callback->ReportMessage("material '" + material->name + "' has " + StringA(k) + " layer(s)");
    material->info.layers.SetSize(k);
    for (Zarn::TLayer& layer : material->info.layers) {
        layer = Zarn::TLayer{};
        layer.mode = layerMode;
    }
}

StringW ObjConverter::ParseMapStatement(const StringA& line, const FileSystem::Folder& in, float scale[3])
{
    static const Tokenizer::Configuration configuration = [] {
        Tokenizer::Configuration c;
        Tokenizer::InitDefaultConfiguration(c);
        return c;
    }();
    StringList words;
    Tokenizer::Tokenize(line, configuration, words);
    Tokenizer::DequoteAll(words, configuration);
    const std::uint64_t count = words.Count();
    std::uint64_t i = 1;
    while (i < count) {
        const StringA& word = words.Get(i);
        if (word.IsEmpty() || word[0] != '-') {
            FileSystem::Entry found;
            if (in.FindFile(StringW(word), found, true) && !found.isFolder) {
                callback->ReportMessage("parsed map '" + Narrow(found.GetLocation()) + "'");
                return found.GetLocation();
            }
            callback->ReportMessage("unable to locate image '" + word + "'");
            return StringW();
        }
        if (word == "-mm") {
            i += 3;
        } else if (word == "-s") {
            for (std::uint64_t k = 0; k < 3; ++k)
                if (i + 1 + k < count)
                    StringConversion::TryParseFloat(words.Get(i + 1 + k).c_str(), scale[k]);
            i += 4;
        } else if (word == "-o" || word == "-t") {
            i += 4;
        } else {
            i += 2;
        }
    }
    return StringW();
}

// ---------------------------------------------------------------- texture import

void ObjConverter::GiveUniqueName(ObjTexture& texture, const StringW& source)
{
    std::uint64_t name = MakeShortName(source);
    // The names of 8 characters are finitely many; the set of given names is far smaller, so
    // the counting ends.
    while (texture_names.Contains(ShortNameToString(name)))
        IncrementShortName(name);
    texture.short_name = name;
    texture_names.Insert(ShortNameToString(name));
}

namespace {
/// Encodes image as the texture's one field (codec 3); logs a failure.
void StoreField(ObjConverter& converter, ObjTexture& texture, const RgbImage& image, const StringW& key)
{
    converter.callback->ReportMessage("Compressing...");
    texture.fields.SetSize(1);
    std::uint64_t length = 0;
    try {
        length = TextureField::Encode(image, texture.fields[0], 3);
    } catch (const std::exception&) {
        length = 0; // codec 3 refuses 0 or more than 4 channels by exception
        if (TextureField::lastError.IsEmpty())
            TextureField::lastError = "unsupported channel count";
    }
    if (length == 0) {
        texture.fields[0].SetSize(0);
        converter.Log("Compression failed of '" + StringA(key) + "' (" + TextureField::lastError + ")");
    }
    texture.hash = HashTextureFields(texture.fields);
    converter.callback->ReportMessage("Parsing");
}
} // namespace

ObjTexture* ObjConverter::ImportColorTexture(const StringW& c, const StringW& a)
{
    if (c.IsEmpty() && a.IsEmpty())
        return nullptr;
    const StringW key = c + u"|" + a;
    if (ObjTexture* const* found = textures.QueryPointer(key))
        return *found;
    callback->EndPhase();
    callback->BeginPhase();
    callback->ReportMessage("Loading '" + Narrow(key) + "'...");
    RgbImage colorImage, alphaImage;
    StringA reason;
    bool colorLoaded = false, alphaLoaded = false;
    if (c.IsNotEmpty()) {
        colorLoaded = LoadImage(c, colorImage, reason);
        if (!colorLoaded) {
            Log("Loading of '" + Narrow(c) + "' failed (" + reason + ")");
            callback->ReportMessage("Warning: Unable to load '" + Narrow(c) + "' (" + reason + ")!");
        }
    }
    if (a.IsNotEmpty()) {
        alphaLoaded = LoadImage(a, alphaImage, reason);
        if (!alphaLoaded) {
            Log("Loading of '" + Narrow(a) + "' failed (" + reason + ")");
            callback->ReportMessage("Warning: Unable to load '" + Narrow(a) + "' (" + reason + ")!");
        }
    }
    if (!colorLoaded && !alphaLoaded) {
        callback->ReportMessage("Parsing");
        return nullptr;
    }
    ObjTexture* texture = new ObjTexture;
    textures.Set(key, texture);
    GiveUniqueName(*texture, FileSystem::ExtractFileNameWithoutExtension(c) + FileSystem::ExtractFileNameWithoutExtension(a));

    RgbImage combined;
    if (colorLoaded && alphaLoaded) {
        combined = colorImage;
        if (alphaImage.channels >= 1 && alphaImage.width == colorImage.width && alphaImage.height == colorImage.height) {
            SetChannelCount(combined, 4);
            const std::uint64_t pixels = std::uint64_t{combined.width} * combined.height;
            for (std::uint64_t p = 0; p < pixels; ++p)
                combined.pixels[p * 4 + 3] = alphaImage.pixels[p * alphaImage.channels];
        }
    } else if (colorLoaded) {
        combined = colorImage;
    } else {
        combined = alphaImage;
        SetChannelCount(combined, 4);
        for (unsigned ch = 0; ch < 3; ++ch)
            SetChannel(combined, ch, 255);
    }
    StoreField(*this, *texture, combined, key);
    return texture;
}

ObjTexture* ObjConverter::ImportBumpTexture(const StringW& b)
{
    if (b.IsEmpty())
        return nullptr;
    if (ObjTexture* const* found = textures.QueryPointer(b))
        return *found;
    callback->EndPhase();
    callback->BeginPhase();
    callback->ReportMessage("Loading '" + Narrow(b) + "'...");
    RgbImage image;
    StringA reason;
    if (!LoadImage(b, image, reason))
        return nullptr;
    image.content = Image::contentNormal;
    // Fewer than three channels: the added ones repeat the last, so a grey map converts as grey.
    if (image.channels < 3)
        SetChannelCount(image, 3);
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    for (std::uint64_t p = 0; p < pixels && image.pixels; ++p) {
        unsigned char* px = image.pixels.get() + p * image.channels;
        const float x = (static_cast<float>(px[0]) - 128.0f) / 127.0f;
        const float y = (static_cast<float>(px[1]) - 128.0f) / 127.0f;
        const float z = (static_cast<float>(px[2]) - 128.0f) / 127.0f;
        px[0] = static_cast<unsigned char>(static_cast<int>(x * 127.0f + 128.0f));
        px[1] = static_cast<unsigned char>(static_cast<int>(z * 127.0f + 128.0f));
        px[2] = static_cast<unsigned char>(static_cast<int>(-y * 127.0f + 128.0f));
    }
    ObjTexture* texture = new ObjTexture;
    textures.Set(b, texture);
    GiveUniqueName(*texture, FileSystem::ExtractFileNameWithoutExtension(b));
    StoreField(*this, *texture, image, b);
    return texture;
}

} // namespace Converter
