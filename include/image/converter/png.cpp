// png.cpp - PNG files through libpng.
#include "include/image/converter/png.h"

#include <memory>
#include <vector>

#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/image/converter/png_guard.h"

namespace {
// Loads and saves PNG pictures by driving the guarded libpng sequences of PngGuard and raising a
// fault when one of them returns false. Both directions keep a PngContext on the stack, point it
// at the file and then run the guarded calls, so its destructor releases the library structures
// when an exception leaves the method. Loading runs header, size checks, allocation and rows in
// that order, since the checks need the header and must come before memory is committed.
constexpr unsigned char pngMagic[4] = {0x89, 0x50, 0x4E, 0x47};
} // namespace

PNG::PNG() : ImageFormat("PNG", "png", pngMagic, sizeof pngMagic) {}

PNG& PNG::Instance()
{
    static PNG format;
    return format;
}

int PNG::ColorTypeForChannels(unsigned channels)
{
    switch (channels) {
    case 1:
        return PNG_COLOR_TYPE_GRAY;
    case 2:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
        return PNG_COLOR_TYPE_RGB;
    case 4:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    default:
        Image::FormatFault("Unexpected number of channels");
    }
}

void PNG::SaveToFilePointer(const RgbImage& image, std::FILE* file)
{
    // Comes first so that a channel count without a colour type throws before a library structure
    // exists.
    const int colorType = ColorTypeForChannels(image.channels);
    std::vector<png_bytep> rows(image.height);
    // Turns the bottom-up image into top-down rows by pointers alone: with height 3, rows[0] is
    // image row 2 and rows[2] is image row 0.
    for (std::uint32_t i = 0; i < image.height; ++i)
        rows[i] = const_cast<png_bytep>(image.Row(image.height - 1 - i)); // libpng only reads them
    PngGuard::PngContext c;
    if (!PngGuard::CreateWrite(c))
        throw Except::IO::DriveAccess::DataWriteFault("PNG write struct creation failed");
    png_init_io(c.png, file);
    if (!PngGuard::WriteImage(c, image.width, image.height, colorType, rows.data()))
        throw Except::IO::DriveAccess::DataWriteFault(c.message);
}

void PNG::LoadFromFilePointer(RgbImage& image, std::FILE* file)
{
    PngGuard::PngContext c;
    if (!PngGuard::CreateRead(c)) {
        // CreateRead fails in two places; png is still null only when the first of them, the read
        // structure, failed.
        if (!c.png)
            QV_FATAL("PNG read struct creation failed");
        QV_FATAL("PNG info struct creation failed");
    }
    // Measured before ReadHeader consumes any of the file.
    const std::uint64_t inputBytes = Image::BytesToEnd(file);
    png_init_io(c.png, file);
    PngGuard::Header h;
    if (!PngGuard::ReadHeader(c, h))
        throw Except::IO::DriveAccess::DataReadFault(c.message);
    const bool palette = h.colorType == PNG_COLOR_TYPE_PALETTE;
    // A palette row arrives as one index byte per pixel but is stored as three colour bytes, so
    // the image is sized with 3 while h.channels stays 1.
    const unsigned channels = palette ? 3 : h.channels;
    Image::CheckImageSize(h.width, h.height, channels);
    // The rows come out of one deflate stream inside the file: no more than it can inflate.
    Image::CheckExpansion(h.width, h.height, Image::SaturatingProduct(h.fileRowBytes + 1, h.height),
                          Image::SaturatingProduct(inputBytes, PngGuard::maxInflateRatio), inputBytes);
    // Rows of other formats are decoded straight into the image, so their byte length must be
    // exactly width times channels.
    if (channels < 1 || channels > 4 || h.rowBytes != std::uint64_t{h.width} * h.channels) // defensive: libpng's own rule
        Image::FormatFault("Unexpected number of channels");
    image.content = Image::contentColor;
    image.SetSize(h.width, h.height, static_cast<std::uint8_t>(channels));
    // the first PNG row is the top image row
    if (!PngGuard::ReadImageRows(c, h, image, true))
        throw Except::IO::DriveAccess::DataReadFault(c.message);
}
