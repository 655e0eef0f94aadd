// image_fuzz.h - what the image fuzz targets share: the input as an open file, the bound on
// pictures worth decoding here, and the checks every decoded picture must pass.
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

/// Little-endian and big-endian fields of the input, 0 past its end.
inline std::uint32_t Le(const std::uint8_t* d, std::size_t size, std::size_t at, unsigned n)
{
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n && at + i < size; ++i)
        v |= std::uint32_t{d[at + i]} << (8 * i);
    return v;
}
inline std::uint32_t Be(const std::uint8_t* d, std::size_t size, std::size_t at, unsigned n)
{
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = v << 8 | (at + i < size ? d[at + i] : 0);
    return v;
}

/// The readers accept pictures up to Image::maxImageBytes, and a few bytes of run-length data
/// may name one; decoding gigabytes would only measure the fuzzer's memory limit. Pictures
/// between 16 MB and the limit are skipped; larger ones still reach the refusal.
inline bool SkipPicture(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    const std::uint64_t bytes = width * height * channels;
    return bytes > (16ull << 20) && bytes <= Image::maxImageBytes;
}

/// SkipPicture for a TGA header, whose picture has three or four channels by its depth: a size
/// past the limit at four channels may still be accepted at three.
inline bool SkipTga(const std::uint8_t* d, std::size_t size)
{
    const std::uint64_t width = Le(d, size, 12, 2), height = Le(d, size, 14, 2);
    return SkipPicture(width, height, 3) || SkipPicture(width, height, 4);
}

/// SkipPicture for the largest picture a JPEG's frame headers name.
inline bool SkipJpeg(const std::uint8_t* d, std::size_t size)
{
    for (std::size_t i = 0; i + 8 < size; ++i) {
        const unsigned m = d[i + 1];
        if (d[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC &&
            SkipPicture(Be(d, size, i + 7, 2), Be(d, size, i + 5, 2), 3))
            return true;
    }
    return false;
}

/// SkipPicture for whichever format the loader will give the bytes to.
inline bool SkipAnyPicture(const std::uint8_t* d, std::size_t size)
{
    if (size >= 2 && d[0] == 'B' && d[1] == 'M') {
        const std::uint32_t h = Le(d, size, 22, 4);
        return SkipPicture(Le(d, size, 18, 4), h < 0x80000000u ? h : 0, 3);
    }
    if (size >= 4 && d[0] == 0x89 && d[1] == 0x50)
        return SkipPicture(Be(d, size, 16, 4), Be(d, size, 20, 4), 4);
    return SkipJpeg(d, size) || SkipTga(d, size);
}

/// What every picture a reader gives must satisfy.
inline void CheckPicture(const RgbImage& image)
{
    QV_FUZZ_CHECK(image.content == Image::contentColor);
    QV_FUZZ_CHECK(image.channels >= 1 && image.channels <= 4);
    QV_FUZZ_CHECK(image.ByteCount() <= Image::maxImageBytes);
    QV_FUZZ_CHECK((image.pixels != nullptr) == (image.ByteCount() != 0));
    unsigned sum = 0; // every byte is readable
    for (std::uint64_t i = 0; i < image.ByteCount(); ++i)
        sum += image.pixels[i];
    (void)sum;
}

} // namespace ImageFuzz
