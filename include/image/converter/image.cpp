// image.cpp - halving, doubling, flipping and the area filter of the image model.
//
// All filter arithmetic is single precision (the build forbids contraction and fast-math, so
// each step rounds as written); the raised cosine alone is taken in double and rounded to float.
#include "include/image/converter/image.h"

#include <atomic>
#include <cmath>

#include "include/except/exception.h"
#include "include/general/parallel_for.h"

namespace Image {

namespace {
// Resizes and flips pictures and guards their size. The resizing methods fill a new block from the
// old pixels and adopt it only when it is complete, so the source stays readable meanwhile.
// Resample first halves or doubles to get near the target, then lets an area filter with
// raised-cosine edge weights finish the job. Vector content is decoded to signed components and
// normalised again, not averaged as plain bytes. The size limit is one process-wide value, which
// the checks compare against before callers allocate.
std::atomic<std::uint64_t> pictureLimit{maxImageBytes};

StringA Number(std::uint64_t value)
{
    return StringA(static_cast<unsigned long long>(value));
}
} // namespace

std::uint64_t PictureLimit()
{
    // Relaxed order is enough because no other data is published through this value.
    return pictureLimit.load(std::memory_order_relaxed);
}

void SetPictureLimit(std::uint64_t bytes)
{
    // The limit can be lowered but never raised above maxImageBytes; larger requests are clamped.
    pictureLimit.store(bytes < maxImageBytes ? bytes : maxImageBytes, std::memory_order_relaxed);
}

void CheckExpansion(std::uint64_t width, std::uint64_t height, std::uint64_t claimed, std::uint64_t available,
                    std::uint64_t inputBytes)
{
    // Refusal needs both conditions: a claim beyond what the data can give and a picture above the
    // small-picture size. inputBytes serves only the message.
    if (claimed <= available || SaturatingProduct(width, height) <= smallPicturePixels)
        return;
    const StringA text = StringA("Image too large for its data (") + Number(width) + " x " + Number(height) +
                         " from " + Number(inputBytes) + " bytes)";
    throw Except::IO::DriveAccess::FileFormatFault(text.c_str());
}

void CheckImageSize(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    // A picture of exactly the limit still passes.
    if (ByteCount(width, height, channels) <= PictureLimit())
        return;
    const StringA text = StringA("Image too large (") + StringA(static_cast<unsigned long long>(width)) + " x " +
                         StringA(static_cast<unsigned long long>(height)) + " x " +
                         StringA(static_cast<unsigned long long>(channels)) + ")";
    throw Except::IO::DriveAccess::FileFormatFault(text.c_str());
}

namespace {

float DecodeComponent(unsigned char b)
{
    // 128 stands for 0, 255 for 1 and 1 for -1; 0 falls slightly below -1.
    return (static_cast<float>(b) - 128.0f) / 127.0f;
}

unsigned char EncodeComponent(float v)
{
    const float e = v * 127.0f + 128.0f;
    // Both ends are handled before the cast, since converting an out-of-range float to an integer
    // is undefined. Writing the test as a negated comparison lets NaN take this branch.
    if (!(e > 0.0f)) // also NaN
        return 0;
    if (e >= 255.0f)
        return 255;
    // Truncates, so 0.5 gives 191.5 and is stored as 191.
    return static_cast<unsigned char>(e);
}

/// Normalises (x, y, z) in place by the model's rule.
void Normalize(float& x, float& y, float& z)
{
    const float s = x * x + y * y + z * z;
    // A vector too short to have a usable direction, or one with NaN, becomes the unit x vector,
    // which also avoids dividing by zero.
    if (std::isnan(s) || s <= 1.1920929e-7f) {
        x = 1.0f;
        y = 0.0f;
        z = 0.0f;
        return;
    }
    const float len = std::sqrt(s);
    x /= len;
    y /= len;
    z /= len;
}

/// Writes the average of pixels a and b into out.
void Average(const unsigned char* a, const unsigned char* b, unsigned char* out, unsigned channels, bool vectors)
{
    if (vectors) {
        // The sum is not halved, since Normalize removes the length anyway. Opposite vectors such
        // as (255, 128, 128) and (1, 128, 128) cancel to zero and give (1, 0, 0).
        float x = DecodeComponent(a[0]) + DecodeComponent(b[0]);
        float y = DecodeComponent(a[1]) + DecodeComponent(b[1]);
        float z = DecodeComponent(a[2]) + DecodeComponent(b[2]);
        Normalize(x, y, z);
        out[0] = EncodeComponent(x);
        out[1] = EncodeComponent(y);
        out[2] = EncodeComponent(z);
        return;
    }
    // The fraction is cut off: 10 and 13 average to 11.5 and are stored as 11.
    for (unsigned c = 0; c < channels; ++c)
        out[c] = static_cast<unsigned char>((static_cast<float>(a[c]) + static_cast<float>(b[c])) * 0.5f);
}

} // namespace

void RenormalizeVector(unsigned char* xyz)
{
    float x = DecodeComponent(xyz[0]);
    float y = DecodeComponent(xyz[1]);
    float z = DecodeComponent(xyz[2]);
    Normalize(x, y, z);
    xyz[0] = EncodeComponent(x);
    xyz[1] = EncodeComponent(y);
    xyz[2] = EncodeComponent(z);
}

} // namespace Image

namespace {

using Block = std::unique_ptr<unsigned char[]>;

Block NewBlock(std::uint64_t bytes)
{
    // Zero bytes give a null block; callers that touch the block directly have to allow for that.
    return bytes == 0 ? Block() : Block(new unsigned char[bytes]);
}

/// Averages are taken as vectors only for three-channel vector content.
bool AveragesVectors(const RgbImage& image)
{
    return Image::IsVectorContent(image.content) && image.channels == 3;
}

} // namespace

bool RgbImage::HalveWidth()
{
    // An image one column wide is left as it is, and the false result says so.
    if (width < 2)
        return false;
    // An odd last column is dropped: width 5 becomes 2, from columns 0-1 and 2-3.
    const std::uint32_t w = width / 2;
    const unsigned c = channels;
    const bool vectors = AveragesVectors(*this);
    Block block = NewBlock(Image::ByteCount(w, height, c));
    unsigned char* to = block.get();
    System::ParallelFor(0, height, [&](std::uint64_t y) {
        const unsigned char* src = Row(static_cast<std::uint32_t>(y));
        // y is 64 bits wide, so the offset is computed without 32-bit overflow.
        unsigned char* dst = to + y * w * c;
        for (std::uint32_t i = 0; i < w; ++i)
            Image::Average(src + 2ull * i * c, src + (2ull * i + 1) * c, dst + std::uint64_t{i} * c, c, vectors);
    });
    // Has to wait until the loop is done, because the rows are read from the current pixels.
    Adopt(std::move(block), w, height);
    return true;
}

bool RgbImage::HalveHeight()
{
    if (height < 2)
        return false;
    // As with the width, an odd last row is dropped.
    const std::uint32_t h = height / 2;
    const unsigned c = channels;
    const std::uint64_t rowBytes = RowBytes();
    const bool vectors = AveragesVectors(*this);
    Block block = NewBlock(Image::ByteCount(width, h, c));
    unsigned char* to = block.get();
    // Works by column; each x writes only its own pixels of the target, so the columns do not
    // interfere.
    System::ParallelFor(0, width, [&](std::uint64_t x) {
        for (std::uint32_t j = 0; j < h; ++j) {
            const unsigned char* a = PixelAt(static_cast<std::uint32_t>(x), 2 * j);
            Image::Average(a, a + rowBytes, to + (std::uint64_t{j} * width + x) * c, c, vectors);
        }
    });
    Adopt(std::move(block), width, h);
    return true;
}

void RgbImage::DoubleWidth()
{
    // Twice 0x80000000 would wrap to 0 in 32 bits, so such widths are left unchanged.
    if (width == 0 || width >= 0x80000000u)
        return;
    const std::uint32_t w = 2 * width;
    const unsigned c = channels;
    const bool vectors = AveragesVectors(*this);
    Block block = NewBlock(Image::ByteCount(w, height, c));
    unsigned char* to = block.get();
    System::ParallelFor(0, to ? height : 0, [&](std::uint64_t y) { // no block: no pixel to copy
        const unsigned char* src = Row(static_cast<std::uint32_t>(y));
        unsigned char* dst = to + y * w * c;
        // Even target columns copy a source pixel, odd ones average it with its right neighbour,
        // and the last repeats its pixel: 10, 20 becomes 10, 15, 20, 20.
        for (std::uint32_t j = 0; j < width; ++j) {
            const unsigned char* p = src + std::uint64_t{j} * c;
            std::memcpy(dst + 2ull * j * c, p, c);
            if (j + 1 < width)
                Image::Average(p, p + c, dst + (2ull * j + 1) * c, c, vectors);
            else
                std::memcpy(dst + (2ull * j + 1) * c, p, c);
        }
    });
    Adopt(std::move(block), w, height);
}

void RgbImage::DoubleHeight()
{
    if (height == 0 || height >= 0x80000000u)
        return;
    const std::uint32_t h = 2 * height;
    const unsigned c = channels;
    const std::uint64_t rowBytes = RowBytes();
    const bool vectors = AveragesVectors(*this);
    Block block = NewBlock(Image::ByteCount(width, h, c));
    unsigned char* to = block.get();
    System::ParallelFor(0, to ? width : 0, [&](std::uint64_t x) { // no block: no pixel to copy
        for (std::uint32_t j = 0; j < height; ++j) {
            const unsigned char* p = PixelAt(static_cast<std::uint32_t>(x), j);
            unsigned char* even = to + (2ull * j * width + x) * c;
            // The width does not change, so the source's row length is also the target's.
            unsigned char* odd = even + rowBytes;
            std::memcpy(even, p, c);
            if (j + 1 < height)
                Image::Average(p, p + rowBytes, odd, c, vectors);
            else
                std::memcpy(odd, p, c);
        }
    });
    Adopt(std::move(block), width, h);
}

bool RgbImage::ScaleByPowersOfTwo(std::uint32_t tw, std::uint32_t th)
{
    // A target side of 0 would halve for ever; a side of 0 cannot be doubled.
    if (width == 0 || height == 0 || tw == 0 || th == 0)
        return false;
    // Stops with the width above tw / 2 but not above tw: for a target of 13, width 3 goes to 6
    // and 12. DoubleWidth's overflow guard cannot stall the loop, since tw / 2 is below
    // 0x80000000.
    while (width <= tw / 2)
        DoubleWidth();
    while (height <= th / 2)
        DoubleHeight();
    // Computed in 64 bits because 2 * tw may not fit in 32. Width 100 with target 30 is halved to
    // 50 and stays there.
    while (width >= 2ull * tw)
        HalveWidth();
    while (height >= 2ull * th)
        HalveHeight();
    // On false the image may already have been resized; Resample carries on from that intermediate
    // size.
    return width == tw && height == th;
}

void RgbImage::FlipVertical()
{
    if (height < 2 || !pixels)
        return;
    const unsigned c = channels;
    const bool vectors = Image::IsVectorContent(content) && c >= 3;
    const std::uint32_t half = height / 2;
    // Each column swaps only its own pixels, so the flip can work in place and still run in
    // parallel.
    System::ParallelFor(0, width, [&](std::uint64_t x) {
        for (std::uint32_t y = 0; y < half; ++y) {
            unsigned char* a = PixelAt(static_cast<std::uint32_t>(x), y);
            unsigned char* b = PixelAt(static_cast<std::uint32_t>(x), height - 1 - y);
            for (unsigned k = 0; k < c; ++k) {
                const unsigned char t = a[k];
                a[k] = b[k];
                b[k] = t;
            }
            if (vectors) {
                // y negated: (256 - g) mod 256 keeps 0 and 128 and maps 1 to 255.
                a[1] = static_cast<unsigned char>(256 - a[1]);
                // For example, 200 (72 / 127) becomes 56 (-72 / 127).
                b[1] = static_cast<unsigned char>(256 - b[1]);
            }
        }
    });
}

bool RgbImage::Resample(std::uint32_t tw, std::uint32_t th)
{
    if (tw == 0 || th == 0)
        return false;
    // Exact power-of-two ratios end here; otherwise the image now has the intermediate size and
    // the filter reads that.
    if (ScaleByPowersOfTwo(tw, th))
        return true;
    const unsigned c = channels;
    Block block = NewBlock(Image::ByteCount(tw, th, c));
    unsigned char* to = block.get();
    if (!pixels) {
        // No source cell carries weight: the target is empty picture, all zeros.
        if (to)
            std::memset(to, 0, Image::ByteCount(tw, th, c));
        Adopt(std::move(block), tw, th);
        return true;
    }
    const bool vectors = AveragesVectors(*this);
    const float ftw = static_cast<float>(tw);
    const float fth = static_cast<float>(th);
    System::ParallelFor(0, tw, [&](std::uint64_t xi) {
        const float fx = static_cast<float>(xi);
        // Cell edges are fractions of the whole side: column 1 of 4 covers 0.25 to 0.5.
        const float x0 = fx / ftw;
        const float x1 = (fx + 1.0f) / ftw;
        for (std::uint32_t y = 0; y < th; ++y) {
            const float fy = static_cast<float>(y);
            unsigned char* out = to + (std::uint64_t{y} * tw + xi) * c;
            SampleArea(*this, x0, fy / fth, x1, (fy + 1.0f) / fth, out);
            // A weighted mean of vector bytes is generally shorter than unit length, so the result
            // is normalised again.
            if (vectors)
                Image::RenormalizeVector(out);
        }
    });
    Adopt(std::move(block), tw, th);
    return true;
}

namespace {

constexpr float pi = 3.14159265358979323846f;

float RaisedCosine(float f)
{
    // Falls smoothly from 1 at f = 0 through about 0.5 at f = 0.5 to 0 at f = 1.
    const float c = static_cast<float>(std::cos(static_cast<double>(f * pi)));
    return (c + 1.0f) * 0.5f;
}

/// Bounds and edge weights of one axis.
struct Axis {
    // First and last source cell touched. c1 can equal the cell count, one past the end;
    // SampleArea skips such cells.
    std::uint64_t c0, c1;
    float w0, w1;
};

Axis AxisOf(float a0, float a1, std::uint32_t n)
{
    // p is the width of one source cell; f0 and f1 below are the positions of the two edges within
    // their cells. With n = 3 and the range 0 to 0.5, f0 = 0 and f1 is about 0.5, so cell 0 weighs
    // 1 and cell 1 about 0.5.
    const float p = 1.0f / static_cast<float>(n);
    float f0 = std::fmod(a0, p) / p;
    const float f1 = std::fmod(a1, p) / p;
    // Not a no-op in single precision: a fraction such as 1e-9 becomes 0.
    f0 = 1.0f - (1.0f - f0);
    Axis a;
    a.w0 = RaisedCosine(f0);
    a.w1 = RaisedCosine(1.0f - f1);
    const float s0 = static_cast<float>(n) * a0;
    const float s1 = static_cast<float>(n) * a1;
    a.c0 = s0 > 0.0f ? static_cast<std::uint64_t>(s0) : 0;
    a.c1 = s1 > 0.0f ? static_cast<std::uint64_t>(s1) : 0;
    // The range lies inside one cell, so the next cell is brought in as the second one to blend
    // with. If the first weight has all but vanished, it becomes the complement of the other.
    if (a.c0 == a.c1) {
        a.c1 = a.c0 + 1;
        if (a.w0 < 1e-6f)
            a.w0 = 1.0f - a.w1;
    } else if (p >= a1 - a0) {
        // A range no wider than a cell but crossing a border blends two cells with weights that
        // sum to 1. For n = 4 and 0.2 to 0.3, w0 is about 0.095 and w1 about 0.905.
        a.w1 = 1.0f - a.w0;
    }
    return a;
}

} // namespace

void RgbImage::SampleArea(const GenericImage& source, float x0, float y0, float x1, float y1,
                          unsigned char* out) const
{
    const unsigned c = channels;
    // The target pixel is still written, as zeros, so out need not be cleared beforehand.
    if (!source.pixels) {
        std::memset(out, 0, c);
        return;
    }
    const unsigned sc = source.channels;
    const Axis ax = AxisOf(x0, x1, source.width);
    const Axis ay = AxisOf(y0, y1, source.height);
    constexpr unsigned maxChannels = 256;
    float sum[maxChannels];
    for (unsigned k = 0; k < c; ++k)
        sum[k] = 0.0f;
    float total = 0.0f;
    const auto add = [&](std::uint64_t cx, std::uint64_t cy, float w) {
        // A cell outside the source adds neither colour nor weight, so the border is not darkened.
        if (cx >= source.width || cy >= source.height)
            return;
        const unsigned char* p =
            source.PixelAt(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
        // Channels the source does not have keep a sum of 0.
        for (unsigned k = 0; k < c && k < sc; ++k)
            sum[k] += w * static_cast<float>(p[k]);
        total += w;
    };
    // Cells strictly between the edges count in full; the edges and corners follow. Float sums
    // depend on the order of addition, so reordering these loops can change result bytes.
    for (std::uint64_t cy = ay.c0 + 1; cy < ay.c1; ++cy)
        for (std::uint64_t cx = ax.c0 + 1; cx < ax.c1; ++cx)
            add(cx, cy, 1.0f);
    for (std::uint64_t cx = ax.c0 + 1; cx < ax.c1; ++cx) {
        add(cx, ay.c0, ay.w0);
        add(cx, ay.c1, ay.w1);
    }
    for (std::uint64_t cy = ay.c0 + 1; cy < ay.c1; ++cy) {
        add(ax.c0, cy, ax.w0);
        add(ax.c1, cy, ax.w1);
    }
    // A corner lies on an edge of both axes, so its weight is the product of the two.
    add(ax.c0, ay.c0, ax.w0 * ay.w0);
    add(ax.c0, ay.c1, ax.w0 * ay.w1);
    add(ax.c1, ay.c1, ax.w1 * ay.w1);
    add(ax.c1, ay.c0, ax.w1 * ay.w0);
    for (unsigned k = 0; k < c; ++k) {
        // Dividing by the weight actually gathered gives a mean: values 100 and 40 with weights 1
        // and 0.5 give 120 / 1.5 = 80.
        const float v = total > 0.0f ? sum[k] / total : 0.0f;
        out[k] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<unsigned char>(v);
    }
}
