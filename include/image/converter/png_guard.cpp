// png_guard.cpp - the guarded libpng sequences.
//
// The functions that call setjmp hold no C++ object with a destructor and read no local that
// they changed after the setjmp, so the jump back skips nothing that needs cleaning up.
#include "include/image/converter/png_guard.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace PngGuard {

namespace {

// Runs libpng's create, read and write sequences so that a library error comes back as false with
// a text. The Create functions register the PngContext as error pointer; the error callback copies
// the message into it and jumps to the setjmp of the guarded function then running. Reading goes
// CreateRead, directing the input, ReadHeader, then ReadImageRows, which prepares the row table
// for ReadRows; writing goes CreateWrite, directing the output, WriteImage. Each guarded function
// calls setjmp itself, because a jump target dies when the function that set it returns.
void OnError(png_structp png, png_const_charp text)
{
    auto* c = static_cast<PngContext*>(png_get_error_ptr(png));
    if (c) {
        std::strncpy(c->message, text ? text : "", sizeof c->message - 1);
        c->message[sizeof c->message - 1] = 0;
    }
    png_longjmp(png, 1);
}

// Takes the place of libpng's default handler, which prints warnings to standard error.
void OnWarning(png_structp, png_const_charp) {}

} // namespace

PngContext::~PngContext()
{
    // A null png means nothing was created; png with a null info is the state after a Create
    // function failed halfway, and then only the first structure is destroyed.
    if (!png)
        return;
    if (writing)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    else
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
}

bool CreateRead(PngContext& c)
{
    // Set before anything is created, so the destructor picks the matching destroy call even after
    // a partial failure.
    c.writing = false;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, OnError, OnWarning);
    if (!c.png)
        return false;
    // libpng's own bounds: no side longer than the picture limit allows at one byte a pixel, and
    // no ancillary chunk (compressed text, colour profiles) inflated past 8 MB.
    const std::uint64_t limit = Image::PictureLimit();
    // Clamped before the cast, so a 64-bit limit cannot lose its upper bits; 2^31 - 1 is the
    // longest side PNG allows.
    const auto side = static_cast<png_uint_32>(limit < PNG_UINT_31_MAX ? limit : PNG_UINT_31_MAX);
    png_set_user_limits(c.png, side, side);
    png_set_chunk_malloc_max(c.png, maxChunkBytes);
    c.info = png_create_info_struct(c.png);
    return c.info != nullptr;
}

bool CreateWrite(PngContext& c)
{
    c.writing = true;
    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, OnError, OnWarning);
    if (!c.png)
        return false;
    c.info = png_create_info_struct(c.png);
    return c.info != nullptr;
}

bool ReadHeader(PngContext& c, Header& h)
{
    if (setjmp(png_jmpbuf(c.png)))
        return false;
    png_read_info(c.png, c.info);
    // Must be read before the transforms are applied: a 4-bit palette row of 10 pixels has 5 bytes
    // here and 10 in rowBytes below.
    h.fileRowBytes = png_get_rowbytes(c.png, c.info);
    h.width = png_get_image_width(c.png, c.info);
    h.height = png_get_image_height(c.png, c.info);
    h.colorType = png_get_color_type(c.png, c.info);
    h.fileBitDepth = png_get_bit_depth(c.png, c.info);
    // Indices are only unpacked, while grey is scaled as well: a 1-bit grey sample 1 becomes 255,
    // but palette index 1 must stay 1 for the lookup.
    if (h.fileBitDepth < 8) {
        if (h.colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_packing(c.png);
        else if (h.colorType == PNG_COLOR_TYPE_GRAY)
            png_set_expand_gray_1_2_4_to_8(c.png);
    }
    if (h.fileBitDepth == 16)
        png_set_strip_16(c.png); // keeps the high byte of each sample
    png_set_interlace_handling(c.png);
    // Applies the requested transforms to the info structure, so it has to follow all of them and
    // precede the channel and row size queries.
    png_read_update_info(c.png, c.info);
    h.channels = png_get_channels(c.png, c.info);
    h.rowBytes = png_get_rowbytes(c.png, c.info);
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(c.png, c.info, &entries, &count) && entries) {
            // The bound of 256 keeps the writes inside the 768 palette bytes.
            for (int i = 0; i < count && i < 256; ++i) {
                h.palette[3 * i] = entries[i].red;
                h.palette[3 * i + 1] = entries[i].green;
                h.palette[3 * i + 2] = entries[i].blue;
            }
        }
    }
    return true;
}

bool ReadRows(PngContext& c, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(c.png)))
        return false;
    png_read_image(c.png, rows);
    // Reads the chunks after the picture too, so a library error there returns false although the
    // rows are already filled.
    png_read_end(c.png, nullptr);
    return true;
}

bool ReadImageRows(PngContext& c, const Header& h, RgbImage& image, bool topRowLast)
{
    // The row table and the index block live here, outside ReadRows' setjmp frame.
    const bool palette = h.colorType == PNG_COLOR_TYPE_PALETTE;
    // Maps a stream row to its image row: with height 4 and topRowLast, stream row 0 goes to image
    // row 3.
    const auto imageRow = [&](std::uint32_t i) { return image.Row(topRowLast ? h.height - 1 - i : i); };
    std::vector<png_bytep> rows(h.height);
    std::unique_ptr<unsigned char[]> indices;
    if (palette) {
        // Indices need a block of their own, because the image rows are laid out for three bytes
        // per pixel.
        indices.reset(new unsigned char[h.rowBytes * h.height + 1]);
        for (std::uint32_t i = 0; i < h.height; ++i)
            rows[i] = indices.get() + h.rowBytes * i;
    } else {
        for (std::uint32_t i = 0; i < h.height; ++i)
            rows[i] = imageRow(i);
    }
    if (!ReadRows(c, rows.data()))
        return false;
    if (palette) {
        for (std::uint32_t i = 0; i < h.height; ++i) {
            unsigned char* out = imageRow(i);
            // Index 5 copies palette bytes 15 to 17. An index byte is at most 255, so the lookup
            // cannot leave the table.
            for (std::uint32_t x = 0; x < h.width; ++x)
                std::memcpy(out + 3ull * x, h.palette + 3u * rows[i][x], 3);
        }
    }
    return true;
}

bool WriteImage(PngContext& c, std::uint32_t width, std::uint32_t height, int colorType, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(c.png)))
        return false;
    png_set_compression_level(c.png, 9);
    png_set_IHDR(c.png, c.info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Records only the pointer to the table, so the table and the rows must stay alive until
    // png_write_png has returned.
    png_set_rows(c.png, c.info, rows);
    png_write_png(c.png, c.info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

// png_error calls OnError, which jumps to the active guard, so control does not come back to the
// callback that called this.
void Fail(png_structp png, const char* text)
{
    png_error(png, text);
}

} // namespace PngGuard
