// png.cpp - PNG files.
#include "include/image/converter/png.h"

namespace {
constexpr unsigned char pngMagic[4] = {0x89, 0x50, 0x4E, 0x47};
} // namespace

PNG::PNG() : ImageFormat("PNG", "png", pngMagic, sizeof pngMagic) {}

PNG& PNG::Instance()
{
    static PNG format;
    return format;
}

void PNG::SaveToFilePointer(const RgbImage&, std::FILE*)
{
    SaveNotImplemented();
}

void PNG::LoadFromFilePointer(RgbImage&, std::FILE*)
{
    SaveNotImplemented();
}
