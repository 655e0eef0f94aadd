// image_tga.cpp - fuzz target for the TGA reader.
//
// Any byte string ends in a picture (three or four channels) or in the reader's exception; never
// a crash, an assertion or a read outside the data.
#include <cstdint>

#include "fuzz/image_fuzz.h"
#include "include/except/exception.h"
#include "include/image/converter/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageFuzz::LowerPictureLimit();
    std::FILE* f = ImageFuzz::FileOf(data, size);
    RgbImage image;
    try {
        TGA::Instance().LoadFromFilePointer(image, f);
        ImageFuzz::CheckPicture(image);
        QV_FUZZ_CHECK(image.channels == 3 || image.channels == 4);
    } catch (const Except::Exception&) {
    }
    std::fclose(f);
    return 0;
}
