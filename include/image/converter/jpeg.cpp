// jpeg.cpp - JPEG files.
#include "include/image/converter/jpeg.h"

namespace {
constexpr unsigned char jpegMagic[4] = {0xFF, 0xD8, 0xFF, 0xE0};
} // namespace

JPEG::JPEG() : ImageFormat("JPEG", "jpg jpeg", jpegMagic, sizeof jpegMagic) {}

JPEG& JPEG::Instance()
{
    static JPEG format;
    return format;
}

void JPEG::SaveToFilePointer(const RgbImage&, std::FILE*)
{
    SaveNotImplemented();
}

void JPEG::LoadFromFilePointer(RgbImage&, std::FILE*)
{
    SaveNotImplemented();
}
