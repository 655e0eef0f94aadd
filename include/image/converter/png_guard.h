// png_guard.h - libpng call sequences run under a setjmp guard, shared by the PNG file format and
// the texture-field codec.
//
// libpng reports an error by calling its error callback, which must not return. Here it copies
// the library's message into the context and jumps back to the guard of the running sequence,
// which then returns false; no C++ exception ever crosses libpng's C frames. Callers own every
// C++ object (images, row tables) outside the guarded functions and release the library
// structures themselves (PngContext's destructor).
//
// Promises:
//   1. Each guarded function returns true when its sequence completed, false after a library
//      error, with the library's message in PngContext::message.
//   2. A read refuses, through libpng's own limits, sides above Image::PictureLimit() and
//      ancillary chunks that inflate past maxChunkBytes.
//   3. Palette images of 1, 2 or 4 bits are unpacked to one index byte per pixel and grey ones
//      scaled to 8 bits; 16-bit samples keep their high byte; transparency is never applied, so
//      a palette image reads as one index per pixel and the caller looks the colours up.
#pragma once

#include <cstdint>

#include <png.h>

#include "include/image/converter/image.h"

namespace PngGuard {

/// The library structures of one call sequence and what the callbacks report back.
struct PngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing = false;
    char message[512] = {}; ///< the library's last error message
    void* user = nullptr;   ///< the caller's own state for its read or write callback

    PngContext() = default;
    PngContext(const PngContext&) = delete;
    PngContext& operator=(const PngContext&) = delete;
    ~PngContext(); ///< destroys the structures
};

/// The largest ancillary chunk a read inflates (libpng's chunk allocation limit).
inline constexpr unsigned maxChunkBytes = 8000000;
/// Deflate gives at most this many bytes per byte of its stream (258 bytes from two bits).
inline constexpr std::uint64_t maxInflateRatio = 1032;

/// Creates the read or write structure with the guard's error callback and a warning callback
/// that does nothing, and its info structure; false when the library cannot (memory exhausted).
bool CreateRead(PngContext& c);
bool CreateWrite(PngContext& c);

/// What the header says, after the transforms of promise 2.
struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colorType = 0;
    int fileBitDepth = 0;         ///< bits per sample as stored
    unsigned channels = 0;        ///< bytes per pixel of a transformed row (1 for palette)
    std::uint64_t rowBytes = 0;   ///< bytes of a transformed row
    std::uint64_t fileRowBytes = 0; ///< bytes of a row as stored, before its filter byte
    unsigned char palette[256 * 3] = {}; ///< red, green, blue; entries past the palette are 0
};

/// Reads the header and sets up the transforms; the input is already directed.
bool ReadHeader(PngContext& c, Header& h);
/// Reads every row into the table and the end of the stream.
bool ReadRows(PngContext& c, png_bytepp rows);
/// Reads the picture into image, already sized to the header with three channels for a palette:
/// stream row i lands in image row height - 1 - i when topRowLast, else in row i; palette indices
/// are looked up into colours. False when libpng fails (the text in c.message).
bool ReadImageRows(PngContext& c, const Header& h, RgbImage& image, bool topRowLast);
/// Writes signature, header (8 bits, no interlacing, default compression and filter, zlib level
/// 9), the rows and the end; the output is already directed.
bool WriteImage(PngContext& c, std::uint32_t width, std::uint32_t height, int colorType, png_bytepp rows);

/// Makes the running sequence fail with the text (from inside a read or write callback).
[[noreturn]] void Fail(png_structp png, const char* text);

} // namespace PngGuard
