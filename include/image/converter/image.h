// image.h - the one in-memory picture form: 8-bit channels, interleaved, rows bottom-up.
//
// Every reader, writer and codec of this folder fills or reads GenericImage<TIntImageNature<
// unsigned char>>; the operations here change its size or orientation in place.
//
// Invariants:
//   1. pixels holds exactly width * height * channels bytes, or is null when that product is 0.
//      The byte of channel c at column x, row y is pixels[channels * (y * width + x) + c].
//   2. Row 0 is the bottom row of the picture; channel order is red, green, blue, alpha.
//   3. Content 6 and 7 with (at least) three channels hold a unit vector in channels 0 to 2, byte b
//      meaning (b - 128) / 127; such images are filtered as vectors, all others channel by channel.
//   4. Every size-changing operation builds its result in a new block and adopts it only when it
//      is complete, so a failed allocation leaves the image as it was; content, channels and name
//      are never changed by an operation.
// Pictures of more than PictureLimit() bytes are refused by every reader (CheckImageSize); the
// limit is maxImageBytes unless a build that cannot afford such pictures (the fuzz targets)
// lowers it with SetPictureLimit. Byte counts saturate instead of wrapping, so no product of a
// file's fields can pass a size check by overflowing.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "include/string/str_class.h"

namespace Image {

/// Content kinds.
inline constexpr std::uint32_t contentColor = 1;  ///< colour or grey, channels independent
inline constexpr std::uint32_t contentNormal = 6; ///< normal map
inline constexpr std::uint32_t contentVector = 7; ///< second vector kind, filtered like 6

/// The largest picture, in bytes, that a reader or decoder accepts: the outer bound of PictureLimit.
inline constexpr std::uint64_t maxImageBytes = 1ull << 31;

/// Pictures of at most this many pixels are taken from any amount of compressed data: a stream
/// may stop early or skip, and what that costs stays small. Larger ones must be in proportion to
/// the data that codes them (CheckExpansion).
inline constexpr std::uint64_t smallPicturePixels = 1ull << 20;

/// The largest picture, in bytes, that the readers and decoders accept now: maxImageBytes unless
/// SetPictureLimit lowered it.
std::uint64_t PictureLimit();
/// Sets the limit of PictureLimit for the whole process, never above maxImageBytes.
void SetPictureLimit(std::uint64_t bytes);

/// a * b, or UINT64_MAX when the product does not fit in 64 bits.
inline std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

/// width * height * channels, or UINT64_MAX when the product does not fit in 64 bits.
inline std::uint64_t ByteCount(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    return SaturatingProduct(SaturatingProduct(width, height), channels);
}

/// Throws Except::IO::DriveAccess::FileFormatFault "Image too large (W x H x C)" when the picture
/// has more than PictureLimit() bytes.
void CheckImageSize(std::uint64_t width, std::uint64_t height, std::uint64_t channels);

/// Throws FileFormatFault "Image too large for its data (W x H from N bytes)" when a picture of
/// more than smallPicturePixels pixels claims more than available of what the input of
/// inputBytes can give (the caller's measure: pixels, or decoded bytes).
void CheckExpansion(std::uint64_t width, std::uint64_t height, std::uint64_t claimed, std::uint64_t available,
                    std::uint64_t inputBytes);

/// True for content kinds whose first three channels hold a vector.
inline bool IsVectorContent(std::uint32_t content)
{
    return content == contentNormal || content == contentVector;
}

} // namespace Image

/// Size, channel count, content kind and name of a picture.
class BaseImage {
public:
    virtual ~BaseImage() = default;

    std::uint32_t width = 0;   ///< pixel columns
    std::uint32_t height = 0;  ///< pixel rows
    std::uint8_t channels = 3; ///< bytes per pixel
    std::uint32_t content = Image::contentColor; ///< content kind
    StringTemplate<char> name; ///< free name, kept by every operation
};

/// A picture that owns its pixel block (invariant 1).
template <class T> class ImageTemplate : public BaseImage {
public:
    ImageTemplate() = default;
    /// Sets the four fields and allocates an uninitialised block (none when the product is 0).
    ImageTemplate(std::uint32_t w, std::uint32_t h, std::uint8_t c, std::uint32_t kind)
    {
        content = kind;
        SetSize(w, h, c);
    }
    ImageTemplate(const ImageTemplate& other) { *this = other; }
    ImageTemplate& operator=(const ImageTemplate& other)
    {
        if (this == &other)
            return *this;
        SetSize(other.width, other.height, other.channels);
        content = other.content;
        name = other.name;
        if (other.pixels)
            std::memcpy(pixels.get(), other.pixels.get(), ByteCount() * sizeof(T));
        return *this;
    }
    ~ImageTemplate() override = default;

    /// Reallocates (content undefined) when the byte count changes, then sets the three fields.
    void SetSize(std::uint32_t w, std::uint32_t h, std::uint8_t c)
    {
        const std::uint64_t n = Image::ByteCount(w, h, c);
        if (n != ByteCount()) {
            pixels.reset();
            if (n != 0)
                pixels.reset(new T[n]);
        }
        width = w;
        height = h;
        channels = c;
    }
    /// Copies channels values from source into pixel (x, y); nothing without a block.
    void SetPixel(std::uint32_t x, std::uint32_t y, const T* source)
    {
        if (pixels)
            std::memcpy(PixelAt(x, y), source, channels * sizeof(T));
    }

    std::uint64_t ByteCount() const { return Image::ByteCount(width, height, channels); } ///< block size
    T* PixelAt(std::uint32_t x, std::uint32_t y) { return pixels.get() + Offset(x, y); } ///< unchecked
    const T* PixelAt(std::uint32_t x, std::uint32_t y) const { return pixels.get() + Offset(x, y); } ///< unchecked
    T* Row(std::uint32_t y) { return PixelAt(0, y); }             ///< first byte of row y, unchecked
    const T* Row(std::uint32_t y) const { return PixelAt(0, y); } ///< first byte of row y, unchecked
    std::uint64_t RowBytes() const { return std::uint64_t{width} * channels; } ///< bytes per row

    /// Takes over a block of w * h * channels values built elsewhere (invariant 4).
    void Adopt(std::unique_ptr<T[]> block, std::uint32_t w, std::uint32_t h)
    {
        pixels = std::move(block);
        width = w;
        height = h;
    }

    std::unique_ptr<T[]> pixels; ///< the pixel block, invariant 1

private:
    std::uint64_t Offset(std::uint32_t x, std::uint32_t y) const
    {
        return channels * (std::uint64_t{y} * width + x);
    }
};

/// Marks the channel type as an unsigned integer.
template <class T> struct TIntImageNature {};

/// The system's image: the operations that change size and orientation.
template <class Nature> class GenericImage;

template <> class GenericImage<TIntImageNature<unsigned char>> : public ImageTemplate<unsigned char>,
                                                                  public TIntImageNature<unsigned char> {
public:
    GenericImage() = default;
    GenericImage(std::uint32_t w, std::uint32_t h, std::uint8_t c, std::uint32_t kind)
        : ImageTemplate<unsigned char>(w, h, c, kind)
    {
    }
    GenericImage(const GenericImage&) = default;
    GenericImage& operator=(const GenericImage&) = default;
    ~GenericImage() override = default;

    bool HalveWidth();   ///< false (nothing changed) when width < 2
    bool HalveHeight();  ///< false (nothing changed) when height < 2
    void DoubleWidth();  ///< nothing when width is 0 or at least 2^31
    void DoubleHeight(); ///< nothing when height is 0 or at least 2^31
    /// Doubles and halves towards the target; true when the image has exactly that size. A side
    /// of 0 (image or target) changes nothing and gives false.
    bool ScaleByPowersOfTwo(std::uint32_t targetWidth, std::uint32_t targetHeight);
    void FlipVertical(); ///< exchanges rows; vector content negates the y component
    /// Brings the image to exactly the target size (powers of two first, else the area filter);
    /// a target side of 0 changes nothing and gives false. A source without pixels gives zeros.
    bool Resample(std::uint32_t targetWidth, std::uint32_t targetHeight);
    /// Writes channels bytes: the area-filtered value of source under the normalised rectangle.
    void SampleArea(const GenericImage& source, float x0, float y0, float x1, float y1,
                    unsigned char* out) const;
};

using RgbImage = GenericImage<TIntImageNature<unsigned char>>; ///< the image type everything uses

namespace Image {
/// Decodes three vector bytes, renormalises (NaN or a squared length <= 1.1920929e-7 gives
/// (1, 0, 0)) and encodes them back in place.
void RenormalizeVector(unsigned char* xyz);
} // namespace Image
