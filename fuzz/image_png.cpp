// image_png.cpp - fuzz target for the PNG reader.
//
// Any byte string ends in a picture or in an exception with a text; libpng's errors never abort
// the process and no read leaves the data. A picture that loads is written back as PNG, which
// must read back into the same pixels.
#include <cstdint>
#include <cstring>

#include "fuzz/image_fuzz.h"
#include "include/except/exception.h"
#include "include/image/converter/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageFuzz::LowerPictureLimit();
    std::FILE* f = ImageFuzz::FileOf(data, size);
    RgbImage image;
    bool loaded = false;
    try {
        PNG::Instance().LoadFromFilePointer(image, f);
        loaded = true;
    } catch (const Except::Exception& e) {
        QV_FUZZ_CHECK(e.what() != nullptr);
    }
    std::fclose(f);
    if (!loaded)
        return 0;
    ImageFuzz::CheckPicture(image);
    std::FILE* out = std::tmpfile();
    QV_FUZZ_CHECK(out != nullptr);
    PNG::Instance().SaveToFilePointer(image, out);
    std::rewind(out);
    RgbImage back;
    PNG::Instance().LoadFromFilePointer(back, out);
    std::fclose(out);
    QV_FUZZ_CHECK(back.width == image.width && back.height == image.height && back.channels == image.channels);
    QV_FUZZ_CHECK(image.ByteCount() == 0 || std::memcmp(back.pixels.get(), image.pixels.get(), image.ByteCount()) == 0);
    return 0;
}
