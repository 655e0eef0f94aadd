// jpeg.h - JPEG files.
#pragma once

#include <cstdio>

#include "include/image/converter/image_format.h"

class JPEG final : public ImageFormat {
public:
    static JPEG& Instance(); ///< the one JPEG format object

    [[noreturn]] void SaveToFilePointer(const RgbImage& image, std::FILE* file) override; ///< not supported
    void LoadFromFilePointer(RgbImage& image, std::FILE* file) override;

private:
    JPEG();
};
