// image_format.h - the image file formats and the loader that picks one for a path.
//
// Four format objects exist, built on first use and never destroyed before the program ends:
// Bitmap, JPEG, PNG, TGA, in that order (the order LoadFromFile tries them). Each reads an image
// from an open file and, for BMP and PNG, writes one.
//
// Promises:
//   1. LoadFromFile chooses by magic bytes first, then by the path's extension (exact, case-
//      sensitive); a path without an extension goes to the first format without magic (TGA).
//   2. The file is closed on every way out; a format's exception passes on unchanged.
//   3. A reader given any bytes ends in a picture or in its format's exception with a text; it
//      never reads outside the data and never allocates more than Image::PictureLimit() for the
//      picture (nor, for data it reads, more than the file holds), nor a picture larger than its
//      compressed data can code (Image::CheckExpansion).
//   4. After a failure the image may be partly filled; callers discard it.
// Texts that carry a path are narrowed with StringConversion::ToStaticAnsi.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "include/container/array.h"
#include "include/image/converter/image.h"
#include "include/string/str_class.h"

/// Base of the file formats.
class ImageFormat {
public:
    /// Writes the image at the file's current position.
    virtual void SaveToFilePointer(const RgbImage& image, std::FILE* file) = 0;
    /// Reads an image from the file, replacing size, channels, content and pixels.
    virtual void LoadFromFilePointer(RgbImage& image, std::FILE* file) = 0;

    /// Fills the image from the file at path, choosing the format by promise 1; throws on failure.
    static void LoadFromFile(RgbImage& image, const StringW& path);
    /// The four formats in trial order.
    static const std::array<ImageFormat*, 4>& formats();
    /// The extension of path as LoadFromFile finds it; false when it has none.
    static bool FindExtension(const StringW& path, StringW& extension);

    /// The save slot of formats that cannot write: throws FunctionalityNotImplemented, no text.
    [[noreturn]] static void SaveNotImplemented();

    StringA name;                  ///< display name
    Array<StringW> extensions;     ///< extensions without the dot
    Array<unsigned char, Strategy::Primitive> magic; ///< first bytes of a file; empty for none

protected:
    /// extensionList is space-separated; magic holds magicLength bytes.
    ImageFormat(const char* displayName, const char* extensionList, const unsigned char* magicBytes,
                std::size_t magicLength);
    ~ImageFormat() = default; // never deleted through the base
};

namespace Image {

/// Reads exactly n bytes or throws DataReadFault without a text.
void ReadExact(void* buffer, std::uint64_t n, std::FILE* file);
/// Little-endian fields read one at a time; a short read throws DataReadFault without a text.
std::uint8_t ReadU8(std::FILE* file);
std::uint16_t ReadU16(std::FILE* file);
std::uint32_t ReadU32(std::FILE* file);
/// Length of the file, leaving it at its start; a failed seek throws DataReadFault with the
/// texts "Assertion failed: 'fseek(f,0,2)==0'" and "Assertion failed: 'fseek(f,0,0)==0'".
std::uint64_t FileLengthFromStart(std::FILE* file);
/// Bytes between the file's position and its end, leaving the position where it was (0 when
/// either cannot be taken).
std::uint64_t BytesToEnd(std::FILE* file);
/// Bytes between the file's position and length (0 when past it).
std::uint64_t BytesLeft(std::FILE* file, std::uint64_t length);
/// Throws DataReadFault without a text, as the short read of n bytes would, when the file has
/// fewer than n bytes left: a block for them is then never allocated.
void RequireBytes(std::FILE* file, std::uint64_t length, std::uint64_t n);
/// Throws FileFormatFault with the text.
[[noreturn]] void FormatFault(const StringA& text);

} // namespace Image
