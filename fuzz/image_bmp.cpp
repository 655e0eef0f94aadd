// image_bmp.cpp - fuzz target for the BMP reader.
//
// Any byte string ends in a picture or in the reader's exception; never a crash, an assertion or
// a read outside the data. A picture with pixels that loads is written back as a 24-bit bitmap, which must
// read back into the same pixels.
#include <cstdint>
#include <cstring>

#include "fuzz/image_fuzz.h"
#include "include/except/exception.h"
#include "include/image/converter/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageFuzz::LowerPictureLimit();
    std::FILE* f = ImageFuzz::FileOf(data, size);
    RgbImage image;
    bool loaded = false;
    try {
        Bitmap::Instance().LoadFromFilePointer(image, f);
        loaded = true;
    } catch (const Except::Exception&) {
    }
    std::fclose(f);
    if (!loaded)
        return 0;
    ImageFuzz::CheckPicture(image);
    QV_FUZZ_CHECK(image.channels == 3);
    if (image.ByteCount() == 0)
        return 0; // a picture without pixels is written with no pixel data, which no reader takes

    std::FILE* out = std::tmpfile();
    QV_FUZZ_CHECK(out != nullptr);
    Bitmap::Instance().SaveToFilePointer(image, out);
    std::rewind(out);
    RgbImage back;
    Bitmap::Instance().LoadFromFilePointer(back, out);
    std::fclose(out);
    QV_FUZZ_CHECK(back.width == image.width && back.height == image.height && back.channels == 3);
    QV_FUZZ_CHECK(image.ByteCount() == 0 || std::memcmp(back.pixels.get(), image.pixels.get(), image.ByteCount()) == 0);
    return 0;
}
