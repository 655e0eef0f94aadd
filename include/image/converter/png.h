// png.h - PNG files.
#pragma once

#include <cstdio>

#include "include/image/converter/image_format.h"

class PNG final : public ImageFormat {
public:
    static PNG& Instance(); ///< the one PNG format object

    void SaveToFilePointer(const RgbImage& image, std::FILE* file) override;
    void LoadFromFilePointer(RgbImage& image, std::FILE* file) override;

private:
    PNG();
};
