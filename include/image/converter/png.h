// png.h - PNG files through libpng.
//
// PNG rows run top-down and the image model's bottom-up: the writer emits the last image row
// first and the reader stores the first file row as the top image row.
//
// Promises:
//   1. Written files have 8 bits per sample, no interlacing, zlib level 9 and the colour type of
//      the channel count (ColorTypeForChannels); other channel counts are refused before anything
//      is written.
//   2. Reading gives content 1 and grey 1, grey with alpha 2, RGB 3, RGBA 4 channels, palette
//      images 3 (their palette colours; transparency is not applied). 16-bit samples keep their
//      high byte; 1-, 2- and 4-bit samples are expanded to 8 bits.
//   3. A libpng error throws DataReadFault (reading) or DataWriteFault (writing) with the
//      library's message, after the library structures are released. A picture of more than
//      Image::PictureLimit() is refused before it is allocated, and so is one whose rows need
//      more than the file's bytes can inflate to (small pictures excepted, Image::CheckExpansion).
#pragma once

#include <cstdio>

#include "include/image/converter/image_format.h"

class PNG final : public ImageFormat {
public:
    static PNG& Instance(); ///< the one PNG format object

    /// Writes the PNG stream of an image with 1 to 4 channels from the file's position.
    void SaveToFilePointer(const RgbImage& image, std::FILE* file) override;
    /// Reads a PNG stream into the image.
    void LoadFromFilePointer(RgbImage& image, std::FILE* file) override;

    /// The PNG colour type of a channel count: 1 grey, 2 grey with alpha, 3 RGB, 4 RGB with alpha;
    /// others throw FileFormatFault "Unexpected number of channels".
    static int ColorTypeForChannels(unsigned channels);

private:
    PNG();
};
