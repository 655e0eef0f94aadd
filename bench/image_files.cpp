// Image reading, the size operations and the texture-field codec. Decoding a 24-bit BMP, a
// run-length TGA, RGB and RGBA PNGs and an RGB JPEG of the same picture reports "vs_stb_image":
// our reader's time over stb_image's on the same bytes (from memory), measured in the same run.
// HalveWidth and Resample report "vs_copy": their time over one copy of the source image. Each
// codec's encode and decode report bytes per second of picture, "field_bytes" and "vs_raw": the
// time over the raw codec's on the same picture. Each runs at two sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb_image.h>

#include "bench/elapsed.h"
#include <jpeglib.h>

#include "include/image/converter/bitmap.h"
#include "include/image/converter/jpeg.h"
#include "include/image/converter/png.h"
#include "include/image/converter/texture_field.h"
#include "include/image/converter/tga.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bench::Seconds;
using Bytes = std::vector<unsigned char>;

/// A picture with runs of equal pixels, as textures have.
RgbImage Picture(std::uint32_t w, std::uint32_t h)
{
    // RunLengthTgaOf and WithAlpha read the pixel store as one sequence of 3-byte pixels, so they
    // rely on rows that follow one another without a gap.
    RgbImage image(w, h, 3, 1);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            unsigned char* p = image.PixelAt(x, y);
            // Red steps every 8 columns, green every 4 rows, blue every 8 columns and every 16
            // rows, so each row is made of runs of 8 equal pixels. The casts wrap modulo 256: at x
            // = 1023 red is 127 * 7 = 889, stored as 121. Neighbouring blocks still differ, since
            // red moves by 7.
            p[0] = static_cast<unsigned char>((x / 8) * 7);
            p[1] = static_cast<unsigned char>(y / 4);
            p[2] = static_cast<unsigned char>((x / 8 + y / 16) * 3);
        }
    return image;
}

// Reads the whole stream from its start, whatever the position the writer left; the caller keeps
// ownership and closes it.
Bytes FileBytes(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    Bytes out;
    // An int, not a char, so that a 0xFF byte stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

Bytes BitmapOf(const RgbImage& image)
{
    // The temporary file vanishes when it is closed, so its bytes are taken out first.
    std::FILE* f = std::tmpfile();
    Bitmap::Instance().SaveToFilePointer(image, f);
    Bytes b = FileBytes(f);
    std::fclose(f);
    return b;
}

/// A type-10 24-bit TGA: run packets for repeated pixels, raw packets otherwise.
Bytes RunLengthTgaOf(const RgbImage& image)
{
    // First 12 of the 18 header bytes: no id, no colour map, type 10, origin at zero. Width,
    // height, depth and descriptor follow.
    Bytes b = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // TGA numbers are little-endian 16-bit: 1024 goes out as 0, 4. Sides above 65535 would lose
    // their high bits.
    const auto u16 = [&](unsigned v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    u16(image.width);
    u16(image.height);
    b.push_back(24);
    // Descriptor 0 puts the first row at the bottom, so the pixels can go out in storage order.
    b.push_back(0);
    const std::uint64_t n = std::uint64_t{image.width} * image.height;
    const unsigned char* px = image.pixels.get();
    const auto same = [&](std::uint64_t a, std::uint64_t c) {
        return px[3 * a] == px[3 * c] && px[3 * a + 1] == px[3 * c + 1] && px[3 * a + 2] == px[3 * c + 2];
    };
    // TGA stores blue first, hence the reversed channel order.
    const auto put = [&](std::uint64_t i) {
        b.push_back(px[3 * i + 2]);
        b.push_back(px[3 * i + 1]);
        b.push_back(px[3 * i]);
    };
    // Each pass emits one packet starting at pixel i and moves on by the k pixels it covers; k is
    // at least 1, so the loop ends.
    for (std::uint64_t i = 0; i < n;) {
        std::uint64_t k = 1;
        // A packet header keeps its count minus one in 7 bits, which limits k to 128. Eight equal
        // pixels give the header 0x87 and one pixel, 4 bytes in place of 24.
        while (i + k < n && k < 128 && same(i, i + k))
            ++k;
        if (k > 1) {
            b.push_back(static_cast<unsigned char>(0x80 | (k - 1)));
            put(i);
        } else {
            // A raw packet grows until two neighbours are equal, and it keeps the first of that
            // pair. For A B C C C it takes A B C under header 2, and the other two C become a run
            // under header 0x81.
            while (i + k < n && k < 128 && !same(i + k - 1, i + k))
                ++k;
            b.push_back(static_cast<unsigned char>(k - 1));
            for (std::uint64_t j = 0; j < k; ++j)
                put(i + j);
        }
        i += k;
    }
    return b;
}

/// The picture with an alpha channel of its own.
RgbImage WithAlpha(const RgbImage& rgb)
{
    RgbImage image(rgb.width, rgb.height, 4, 1);
    for (std::uint64_t i = 0; i < std::uint64_t{rgb.width} * rgb.height; ++i) {
        std::memcpy(image.pixels.get() + 4 * i, rgb.pixels.get() + 3 * i, 3);
        // Alpha is the low byte of the pixel index, so neighbouring RGBA pixels always differ and
        // the colour runs no longer repeat whole pixels.
        image.pixels[4 * i + 3] = static_cast<unsigned char>(i);
    }
    return image;
}

Bytes PngOf(const RgbImage& image)
{
    std::FILE* f = std::tmpfile();
    PNG::Instance().SaveToFilePointer(image, f);
    Bytes b = FileBytes(f);
    std::fclose(f);
    return b;
}

/// The picture as a quality-90 JPEG, written by libjpeg.
Bytes JpegOf(const RgbImage& image)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and leaves its release to the caller,
    // hence the std::free below.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = image.width;
    c.image_height = image.height;
    // The component count and colour space have to be set before jpeg_set_defaults, which derives
    // its settings from the input colour space.
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // JPEG wants the top row first, so the image's rows are handed over from the last to the
        // first. The cast only satisfies libjpeg's non-const row type.
        JSAMPROW row = const_cast<JSAMPROW>(image.Row(image.height - 1 - c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // Buffer and size are final only after jpeg_finish_compress, so the copy is made here.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// Mean of three loads. Allocation of the result counts, its release does not; the final 0 keeps
// the channel count of the file.
double StbSeconds(const Bytes& bytes)
{
    constexpr int runs = 3;
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        int w, h, c;
        unsigned char* p = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &c, 0);
        total += Seconds(start);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    return total / runs;
}

// Shared by the image decoders. The bytes go into a temporary file once, and each iteration
// rewinds it and loads into a new image. Only the load is between the clock readings, so rewinding
// and freeing stay out of the reported time.
void Decode(benchmark::State& state, ImageFormat& format, const Bytes& bytes)
{
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    double ours = 0;
    for (auto _ : state) {
        std::rewind(f);
        RgbImage image;
        const auto start = Clock::now();
        format.LoadFromFilePointer(image, f);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        benchmark::DoNotOptimize(image.pixels.get());
    }
    std::fclose(f);
    ours /= static_cast<double>(state.iterations());
    state.counters["vs_stb_image"] = ours / StbSeconds(bytes);
    // Counts encoded file bytes, not picture bytes, unlike the texture-field benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_DecodeBitmap(benchmark::State& state)
{
    const auto side = static_cast<std::uint32_t>(state.range(0));
    // The encoded bytes are a temporary that lives until Decode returns, and building them falls
    // outside the timed loop.
    Decode(state, Bitmap::Instance(), BitmapOf(Picture(side, side)));
}

void BM_DecodeRunLengthTga(benchmark::State& state)
{
    const auto side = static_cast<std::uint32_t>(state.range(0));
    Decode(state, TGA::Instance(), RunLengthTgaOf(Picture(side, side)));
}

void BM_DecodePngRgb(benchmark::State& state)
{
    const auto side = static_cast<std::uint32_t>(state.range(0));
    Decode(state, PNG::Instance(), PngOf(Picture(side, side)));
}

void BM_DecodePngRgba(benchmark::State& state)
{
    const auto side = static_cast<std::uint32_t>(state.range(0));
    Decode(state, PNG::Instance(), PngOf(WithAlpha(Picture(side, side))));
}

void BM_DecodeJpeg(benchmark::State& state)
{
    const auto side = static_cast<std::uint32_t>(state.range(0));
    Decode(state, JPEG::Instance(), JpegOf(Picture(side, side)));
}

using Field = Array<unsigned char, Strategy::Primitive>;

/// Seconds of one raw encoding or decoding of the picture, averaged.
double RawSeconds(const RgbImage& image, bool decode)
{
    Field field;
    // Codec 0 is the raw one. Encoding once up front gives the decode runs their input without
    // being timed.
    TextureField::Encode(image, field, 0);
    constexpr int runs = 3;
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        RgbImage back;
        Field again;
        const auto start = Clock::now();
        if (decode)
            TextureField::Decode(field.pointer(), field.Count(), back);
        else
            TextureField::Encode(image, again, 0);
        total += Seconds(start);
    }
    return total / runs;
}

void BM_FieldEncode(benchmark::State& state)
{
    const auto codec = static_cast<unsigned>(state.range(0));
    const auto side = static_cast<std::uint32_t>(state.range(1));
    const RgbImage image = Picture(side, side);
    double ours = 0;
    std::uint64_t size = 0;
    for (auto _ : state) {
        // A new field for each iteration, so none writes into storage left by the one before.
        Field field;
        const auto start = Clock::now();
        size = TextureField::Encode(image, field, codec);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    state.counters["field_bytes"] = static_cast<double>(size);
    state.counters["vs_raw"] = ours / RawSeconds(image, false);
    // The rate is over the unpacked picture, which keeps codecs with different field sizes
    // comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.ByteCount()));
}

void BM_FieldDecode(benchmark::State& state)
{
    const auto codec = static_cast<unsigned>(state.range(0));
    const auto side = static_cast<std::uint32_t>(state.range(1));
    const RgbImage image = Picture(side, side);
    Field field;
    // The field is encoded once before the loop; the iterations only read it.
    TextureField::Encode(image, field, codec);
    double ours = 0;
    for (auto _ : state) {
        RgbImage back;
        const auto start = Clock::now();
        const bool ok = TextureField::Decode(field.pointer(), field.Count(), back);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        benchmark::DoNotOptimize(ok);
    }
    ours /= static_cast<double>(state.iterations());
    state.counters["field_bytes"] = static_cast<double>(field.Count());
    state.counters["vs_raw"] = ours / RawSeconds(image, true);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.ByteCount()));
}

// The baseline of the size operations: mean time of three copy constructions, with the release of
// each copy left out.
double CopySeconds(const RgbImage& source)
{
    constexpr int runs = 3;
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        RgbImage copy(source);
        total += Seconds(start);
        benchmark::DoNotOptimize(copy.pixels.get());
    }
    return total / runs;
}

// The operation changes its image in place, so every iteration needs a fresh copy of the source,
// made before the clock starts.
template <class Op> void SizeOperation(benchmark::State& state, const RgbImage& source, Op op)
{
    double ours = 0;
    for (auto _ : state) {
        RgbImage image(source);
        const auto start = Clock::now();
        op(image);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        benchmark::DoNotOptimize(image.pixels.get());
    }
    ours /= static_cast<double>(state.iterations());
    state.counters["vs_copy"] = ours / CopySeconds(source);
}

void BM_HalveWidth(benchmark::State& state)
{
    const auto side = static_cast<std::uint32_t>(state.range(0));
    SizeOperation(state, Picture(side, side), [](RgbImage& image) { image.HalveWidth(); });
}

void BM_Resample(benchmark::State& state)
{
    // Arguments are source width, source height and the side of the square target: {500, 350, 512}
    // turns 500 x 350 into 512 x 512.
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const auto target = static_cast<std::uint32_t>(state.range(2));
    SizeOperation(state, Picture(w, h), [target](RgbImage& image) { image.Resample(target, target); });
}

// UseManualTime makes the library report the values given to SetIterationTime; without it the
// untimed setup inside the loops would count too.
BENCHMARK(BM_DecodeBitmap)->Name("Image/DecodeBitmap24")->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRunLengthTga)->Name("Image/DecodeRunLengthTga")->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePngRgb)->Name("Image/DecodePngRgb")->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePngRgba)->Name("Image/DecodePngRgba")->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg)->Name("Image/DecodeJpegRgb")->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
// ArgsProduct runs each codec at each side, 3 * 2 = 6 runs, with the codec as range(0) and the
// side as range(1).
BENCHMARK(BM_FieldEncode)->Name("TextureField/Encode")->ArgsProduct({{0, 2, 3}, {512, 1024}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldDecode)->Name("TextureField/Decode")->ArgsProduct({{0, 2, 3}, {512, 1024}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalveWidth)->Name("Image/HalveWidth")->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample)->Name("Image/Resample")->Args({500, 350, 512})->Args({1000, 700, 1024})->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
