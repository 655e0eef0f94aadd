// image_jpeg.cpp - fuzz target for the JPEG reader.
//
// Any byte string ends in a three-channel picture or in an exception with a text; libjpeg's
// errors never end the process and no read leaves the data. (The library prints its first
// warning of an input to standard error.)
#include <cstdint>

#include "fuzz/image_fuzz.h"
#include "include/except/exception.h"
#include "include/image/converter/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageFuzz::LowerPictureLimit();
    std::FILE* f = ImageFuzz::FileOf(data, size);
    RgbImage image;
    try {
        JPEG::Instance().LoadFromFilePointer(image, f);
        ImageFuzz::CheckPicture(image);
        QV_FUZZ_CHECK(image.channels == 3);
    } catch (const Except::Exception& e) {
        QV_FUZZ_CHECK(e.what() != nullptr);
    }
    std::fclose(f);
    return 0;
}
