// bitmap.h - Windows bitmap files with the 40-byte information header.
//
// Reads 1-, 4-, 8-, 16-, 24- and 32-bit files, uncompressed or RLE4/RLE8, into three channels
// (content 1); writes 24-bit uncompressed files. BMP rows run bottom-up like the image model's,
// so rows are copied in file order.
//
// Promises:
//   1. Every format error throws FileFormatFault with its text; short reads and failed seeks throw
//      DataReadFault; short writes DataWriteFault.
//   2. Heights are read as signed: a negative one (top-down rows) is refused. A picture of more
//      than Image::PictureLimit() is refused before anything is allocated for it, and so is a
//      run-length picture larger than its data can fill (128 pixels per byte; small pictures
//      excepted, Image::CheckExpansion).
//   3. A colour table or pixel data longer than the rest of the file is refused as the short read
//      it would be, before a block for it is allocated.
//   4. 16-bit pixels are 5-5-5 (the top bit unused), as every file without bit-field masks
//      stores them; files with masks (compression 3) are refused.
//   5. A run-length pixel past the width of its row is dropped (encoders pad a row's last run);
//      one above the top row is an error.
//   6. The writer refuses a picture whose file sizes do not fit the header's 32-bit fields.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/image/converter/image_format.h"

class Bitmap final : public ImageFormat {
public:
    static Bitmap& Instance(); ///< the one Bitmap format object

    /// Writes a 24-bit uncompressed bitmap of an image with three or more channels (a fourth is
    /// not written); fewer channels are refused with FileFormatFault "Unexpected number of channels".
    void SaveToFilePointer(const RgbImage& image, std::FILE* file) override;
    /// Reads a bitmap: content 1, channels red, green, blue.
    void LoadFromFilePointer(RgbImage& image, std::FILE* file) override;

    /// Writes the image as a BMP file at path, created or truncated.
    static void SaveImageToFile(const RgbImage& image, const StringW& path);

    /// Fills the image (already sized and zeroed) from RLE4 or RLE8 data; table holds entries
    /// colour-table entries of four bytes (blue, green, red, unused).
    static void DecodeRle(const unsigned char* data, std::uint64_t length, const unsigned char* table,
                          std::uint64_t entries, RgbImage& image, unsigned bitsPerIndex);

private:
    Bitmap();
};
