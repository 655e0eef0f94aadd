// tga.h - Truevision TGA files: uncompressed and run-length, colour-mapped and true colour.
//
// Reading only; TGA files carry no magic, so the loader reaches this reader by the extension "tga"
// or for a path without one.
//
// Promises:
//   1. Bytes per pixel come from the pixel depth alone; descriptor bit 5 (top-left origin) flips
//      the rows after reading so row 0 is always the bottom row; bits 6 and 7 are ignored.
//   2. Pixels that no packet of a cut run-length file reached are 0.
//   3. A picture of more than Image::PictureLimit() is refused before its pixel data is read, and
//      no pixel value is read outside the data: true-colour pixels need at least two bytes. A
//      run-length picture larger than its data could fill (128 pixels per packet) is refused
//      before its block is allocated.
//   4. Format errors throw FileFormatFault with their texts; short reads and failed seeks throw
//      DataReadFault.
//   5. The run-length data ends where a TGA 2.0 footer says: before the extension and developer
//      areas it names, and before the footer itself.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/image/converter/image_format.h"

class TGA final : public ImageFormat {
public:
    static TGA& Instance(); ///< the one TGA format object

    [[noreturn]] void SaveToFilePointer(const RgbImage& image, std::FILE* file) override; ///< not supported
    /// Reads a TGA file: content 1, three channels, or four when the pixel depth is above 24.
    void LoadFromFilePointer(RgbImage& image, std::FILE* file) override;

private:
    TGA();
};

/// Writes the three (or, for more than 24 bits, four) channel bytes of the colour entry at offset
/// of a byte array of length bytes, stored with bits bits.
void tgaColor(const unsigned char* bytes, std::uint64_t length, std::uint64_t offset, unsigned bits,
              unsigned char* out);
