// codec_fixtures.h - PNG and JPEG streams made by the libraries themselves, for the image tests.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace ImageTest {

/// What a PNG fixture holds: rows top-down as the file stores them, packed as PNG packs them.
struct PngLayout {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> transparency; ///< a tRNS chunk for palette entries, when not empty
    bool interlaced = false;
};

inline void AppendToVector(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

inline void NoFlush(png_structp) {}

/// The PNG stream that layout describes, written with libpng.
inline std::vector<std::uint8_t> MakePng(const PngLayout& layout)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    for (const auto& r : layout.rows)
        rows.push_back(const_cast<png_bytep>(r.data()));
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write the fixture";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendToVector, NoFlush);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, const_cast<png_colorp>(layout.palette.data()), static_cast<int>(layout.palette.size()));
    if (!layout.transparency.empty())
        png_set_tRNS(png, info, const_cast<png_bytep>(layout.transparency.data()),
                     static_cast<int>(layout.transparency.size()), nullptr);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

/// The rows of a PNG stream as libpng reads them untransformed (8-bit files only), top-down.
inline std::vector<std::vector<std::uint8_t>> PngRows(const std::vector<std::uint8_t>& bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    std::vector<std::uint8_t> buffer(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr));
    std::vector<std::vector<std::uint8_t>> rows;
    const std::size_t stride = PNG_IMAGE_ROW_STRIDE(image) * PNG_IMAGE_PIXEL_COMPONENT_SIZE(image.format);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows.emplace_back(buffer.begin() + y * stride, buffer.begin() + (y + 1) * stride);
    return rows;
}

/// A JPEG stream of width x height pixels of 1 or 3 components, rows top-down; with app1 the file
/// starts with an APP1 marker (FF D8 FF E1) instead of the JFIF header.
inline std::vector<std::uint8_t> MakeJpeg(std::uint32_t width, std::uint32_t height, int components,
                                          const std::vector<std::uint8_t>& pixels, bool app1 = false)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    for (int i = 0; i < c.num_components; ++i) // no chroma subsampling: colours stay close
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (app1)
        c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    if (app1) {
        const JOCTET exif[6] = {'E', 'x', 'i', 'f', 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t{c.next_scanline} * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

} // namespace ImageTest
