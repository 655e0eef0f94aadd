// jpeg.h - JPEG files through libjpeg (the 6b interface libjpeg-turbo keeps); reading only.
//
// Promises:
//   1. Reading gives content 1 and three channels: RGB as decoded, grey copied into all three;
//      other component counts (CMYK) leave the picture zero. JPEG rows run top-down; the first
//      decoded row is the top image row.
//   2. A libjpeg error throws DataReadFault whose text is the library's message table entry for
//      the code, unformatted, and a line feed, after the library structures are released;
//      warnings keep the library's own handling (the first one goes to standard error).
//   3. A picture of more than Image::PictureLimit() is refused after the header, before the
//      decoder allocates anything for it, and so is one larger than its file could code (1024
//      pixels a byte; small pictures excepted, Image::CheckExpansion). The library's memory
//      manager is bounded by four times the limit, and a file of more than 500 scans is refused.
#pragma once

#include <cstdio>

#include "include/image/converter/image_format.h"

class JPEG final : public ImageFormat {
public:
    static JPEG& Instance(); ///< the one JPEG format object

    [[noreturn]] void SaveToFilePointer(const RgbImage& image, std::FILE* file) override; ///< not supported
    /// Reads a JPEG stream into the image.
    void LoadFromFilePointer(RgbImage& image, std::FILE* file) override;

private:
    JPEG();
};
