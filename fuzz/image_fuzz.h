// image_fuzz.h - what the image fuzz targets share: the input as an open file, the lowered
// picture limit, and the checks every decoded picture must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_check.h"
#include "include/image/converter/image.h"

namespace ImageFuzz {

/// A temporary file holding the bytes, positioned at its start; the caller closes it.
inline std::FILE* FileOf(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::tmpfile();
    QV_FUZZ_CHECK(f != nullptr);
    QV_FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    std::rewind(f);
    return f;
}

/// The readers accept pictures up to Image::maxImageBytes, and a few bytes of compressed data
/// may name one; decoding gigabytes would only measure the fuzzer's memory limit. The fuzz build
/// lowers the limit instead, so every size, allocation and decode path still runs.
inline constexpr std::uint64_t fuzzPictureLimit = 16ull << 20;

/// Lowers the readers' picture limit to fuzzPictureLimit; every target calls it per input.
inline void LowerPictureLimit()
{
    Image::SetPictureLimit(fuzzPictureLimit);
}

/// What every picture a reader gives must satisfy.
inline void CheckPicture(const RgbImage& image)
{
    QV_FUZZ_CHECK(image.content == Image::contentColor);
    QV_FUZZ_CHECK(image.channels >= 1 && image.channels <= 4);
    const std::uint64_t bytes = image.ByteCount();
    QV_FUZZ_CHECK(bytes <= Image::PictureLimit());
    QV_FUZZ_CHECK((image.pixels != nullptr) == (bytes != 0));
    // The block is readable end to end: its last byte and one in every page. A loop over every
    // byte of a picture of megabytes would cost more than the reader under the instrumentation.
    volatile unsigned sum = 0;
    for (std::uint64_t i = 0; i < bytes; i += 4096)
        sum += image.pixels[i];
    if (bytes != 0)
        sum += image.pixels[bytes - 1];
}

} // namespace ImageFuzz
