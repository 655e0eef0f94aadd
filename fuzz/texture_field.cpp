// texture_field.cpp - fuzz target for the texture-field decoder.
//
// The harness writes the right CRC into the field, so the payload decoders are reached. Any field
// ends in a picture or in false with a text; the process never aborts and no read leaves the
// field. A field that decodes is encoded again raw and as PNG, and both must decode into the
// same pixels.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/image_fuzz.h"
#include "include/image/converter/texture_field.h"
#include "include/string/conversion.h"

namespace {

void SealCrc(std::vector<std::uint8_t>& field)
{
    InitCrc32Table();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 4; i < field.size(); ++i)
        crc = crc32Table[(crc ^ field[i]) & 0xFF] ^ (crc >> 8);
    crc = ~crc;
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> field(data, data + size);
    ImageFuzz::LowerPictureLimit();
    if (size > 8)
        SealCrc(field);
    RgbImage image;
    TextureField::lastError = "";
    if (!TextureField::Decode(field.data(), field.size(), image)) {
        QV_FUZZ_CHECK(TextureField::lastError.IsNotEmpty());
        return 0;
    }
    QV_FUZZ_CHECK(image.channels >= 1 && image.channels <= 4 && image.pixels != nullptr);
    for (unsigned codec : {0u, 3u}) {
        Array<unsigned char, Strategy::Primitive> again;
        QV_FUZZ_CHECK(TextureField::Encode(image, again, codec) != 0);
        RgbImage back;
        QV_FUZZ_CHECK(TextureField::Decode(again.pointer(), again.Count(), back));
        QV_FUZZ_CHECK(back.width == image.width && back.height == image.height && back.channels == image.channels);
        QV_FUZZ_CHECK(back.content == image.content);
        QV_FUZZ_CHECK(std::memcmp(back.pixels.get(), image.pixels.get(), image.ByteCount()) == 0);
    }
    return 0;
}
