// texture_export.cpp - Converter::ObjConverter::exportTexture: the texture fields of a material's
// first layer written as 24-bit BMP files beside the OBJ file, with their library statements.
//
// Promises:
//   1. Nothing here fails a Write: a missing name, a field that does not decode and a file that
//      cannot be written are messages, and no exception leaves exportTexture from them.
//   2. A texture is exported once per Write: its face 0 colour file is recorded in
//      exported_textures only after it was written, its alpha file in exported_alpha_textures
//      before that file is written; later materials only refer to the recorded names.
//   3. Normal maps are written in the files' axis convention: (x, y, z) stored as (x, -z, y),
//      the inverse of the material reader's import.
// File names: the folder of the OBJ file, "/", the texture's name; face i > 0 adds i.
#include <exception>

#include "include/filesystem/path.h"
#include "include/general/parallel_for.h"
#include "include/geometry/converter/obj_converter.h"
#include "include/image/converter/bitmap.h"
#include "include/image/converter/texture_field.h"
#include "include/string/string_file.h"

namespace Converter {

namespace {

/// Columns below which the per-column loops run on the caller: a pool wake costs more than
/// converting such a picture.
constexpr std::uint64_t serialColumns = 256;

StringA Decimal(std::uint64_t v)
{
    return StringA(static_cast<unsigned long long>(v));
}

void Statement(StringFile& file, const StringA& text)
{
    file << text << "\r\n";
}

/// The texture's name: its short name up to the first zero, without surrounding blanks.
StringA TextureName(std::uint64_t shortName)
{
    char text[9];
    for (unsigned i = 0; i < 8; ++i)
        text[i] = static_cast<char>((shortName >> (8 * i)) & 0xFF);
    text[8] = 0;
    return StringA(text).Trimmed();
}

/// Face 0 names a normal map: too short for a header, or content kind 2 or 3 in its flags.
bool IsBumpField(const Zarn::TTexture& texture)
{
    if (texture.fields.IsEmpty() || texture.fields[0].Count() < 8)
        return true;
    return (texture.fields[0][7] >> 6) >= 2;
}

/// A one-channel picture of channel 3 of image, brought to three channels for the BMP writer.
RgbImage AlphaOf(const RgbImage& image)
{
    RgbImage alpha(image.width, image.height, 3, image.content);
    alpha.name = image.name;
    System::ParallelFor(0, image.width, [&](std::uint64_t x) {
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const unsigned char a = image.PixelAt(static_cast<std::uint32_t>(x), y)[3];
            unsigned char* to = alpha.PixelAt(static_cast<std::uint32_t>(x), y);
            to[0] = to[1] = to[2] = a;
        }
    }, serialColumns);
    return alpha;
}

/// image with exactly three channels: the first three kept, a missing one repeating the last.
void ToThreeChannels(RgbImage& image)
{
    if (image.channels == 3)
        return;
    RgbImage result(image.width, image.height, 3, image.content);
    result.name = image.name;
    const unsigned from = image.channels;
    System::ParallelFor(0, image.width, [&](std::uint64_t x) {
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const unsigned char* p = image.PixelAt(static_cast<std::uint32_t>(x), y);
            unsigned char* to = result.PixelAt(static_cast<std::uint32_t>(x), y);
            for (unsigned c = 0; c < 3; ++c)
                to[c] = from == 0 ? 0 : p[c < from ? c : from - 1];
        }
    }, serialColumns);
    image = result;
}

/// The normal-map rewrite of promise 3. Decoding each byte b as (b - 128) / 127 and encoding
/// x, -z, y back by truncation gives, for every byte value, exactly these integer forms.
void ToFileAxes(RgbImage& image)
{
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    for (std::uint64_t i = 0; i < pixels; ++i) {
        unsigned char* p = image.pixels.get() + 3 * i;
        const unsigned char y = p[1];
        p[1] = static_cast<unsigned char>((256 - p[2]) & 0xFF);
        p[2] = y;
    }
}

/// Saves image at path: true when written; otherwise standard tells whether a standard exception
/// was thrown, and reason holds its text.
bool Save(const RgbImage& image, const StringW& path, StringA& reason, bool& standard)
{
    try {
        Bitmap::SaveImageToFile(image, path);
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
        standard = true;
    } catch (...) {
        standard = false;
    }
    return false;
}

} // namespace

void ObjConverter::exportTexture(const Zarn::TTexture* texture, const StringW& objPath, StringFile& file)
{
    if (!texture)
        return;
    if (const StringA* colour = exported_textures.QueryPointer(texture)) {
        callback->ReportMessage("  Texture already exported.");
        if (IsBumpField(*texture)) {
            Statement(file, "bump " + *colour);
        } else {
            Statement(file, "map_Kd " + *colour);
            if (const StringA* alpha = exported_alpha_textures.QueryPointer(texture))
                Statement(file, "map_d " + *alpha);
        }
        return;
    }
    if (texture->fields.IsEmpty())
        return;
    const StringA name = TextureName(texture->short_name);
    if (name.IsEmpty()) {
        callback->ReportMessage("Failed to export texture. Target texture has no name");
        return;
    }
    const StringW folder = FileSystem::ExtractFileDir(objPath);
    const StringW wideBase = (folder.IsEmpty() ? folder : folder + u"/") + StringW(name);
    const StringA base(wideBase);

    RgbImage image;
    for (std::uint64_t i = 0; i < texture->fields.Count(); ++i) {
        const Zarn::FieldBytes& field = texture->fields[i];
        const bool first = i == 0;
        const StringA number = first ? StringA() : Decimal(i);
        const StringA fileBase = base + number;
        const StringW wideFileBase = wideBase + StringW(number);
        if (!TextureField::Decode(field.pointer(), field.Count(), image)) {
            callback->ReportMessage(first ? "  Failed to extract texture '" + name + "'"
                                          : "  Failed to extract face " + number + " of texture '" + name + "'");
            continue;
        }
        StringA reason;
        bool standard = false;
        if (image.content == Image::contentColor && image.channels > 3) {
            if (first)
                exported_alpha_textures.Set(texture, name + ".alpha.bmp"); // kept even when the file fails
            bool saved = false;
            try {
                saved = Save(AlphaOf(image), wideFileBase + u".alpha.bmp", reason, standard);
            } catch (...) {
                saved = false; // the alpha picture could not be built
            }
            const StringA target = "'" + fileBase + ".alpha.bmp'";
            if (saved && first) {
                callback->ReportMessage("  Alpha component of '" + name + "' written to " + target);
                Statement(file, "map_d " + name + ".alpha.bmp");
            } else if (saved) {
                callback->ReportMessage("  Alpha component of layer " + number + " '" + name + "' written to " + target);
            } else if (first) {
                callback->ReportMessage("  Failed to write alpha of '" + name + "' to " + target);
            } else {
                callback->ReportMessage("  Failed to write alpha layer " + number + " '" + name + "' to " + target);
            }
        }
        const bool normalMap = image.content != Image::contentColor;
        bool saved = false;
        standard = false;
        try {
            ToThreeChannels(image);
            if (normalMap)
                ToFileAxes(image);
            saved = Save(image, wideFileBase + u".bmp", reason, standard);
        } catch (const std::exception& e) {
            reason = e.what();
            standard = true;
        } catch (...) {
            standard = false;
        }
        const StringA target = "'" + fileBase + ".bmp'";
        if (!first) {
            callback->ReportMessage(saved ? "  Color component of layer " + number + " '" + name + "' written to " + target
                                          : "  Failed to write color layer " + number + " '" + name + "' to " + target);
            continue;
        }
        if (!saved) {
            callback->ReportMessage("  Failed to write texture '" + name + "' to " + target +
                                    (standard ? " (" + reason + ")" : StringA()));
            continue;
        }
        exported_textures.Set(texture, name + ".bmp");
        if (normalMap) {
            callback->ReportMessage("  Normal map '" + name + "' written to " + target);
            Statement(file, "bump " + name + ".bmp");
        } else {
            callback->ReportMessage("  Color component of '" + name + "' written to " + target);
            Statement(file, "map_Kd " + name + ".bmp");
        }
    }
}

} // namespace Converter
