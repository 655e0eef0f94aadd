// jpeg.cpp - reading JPEG files through libjpeg.
//
// The library's error exit jumps back to the guard of the running call sequence; the functions
// that call setjmp hold no C++ object with a destructor, so the jump skips nothing.
#include "include/image/converter/jpeg.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "include/except/exception.h"

namespace {

constexpr unsigned char jpegMagic[4] = {0xFF, 0xD8, 0xFF, 0xE0};

/// One decompression and what its error exit reports back.
struct JpegContext {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress{};
    std::jmp_buf jump;
    bool created = false;
    char message[512] = {};
};

/// The unformatted table entry of the code, a line feed, and the add-on table's entry.
void ErrorExit(j_common_ptr common)
{
    auto* c = static_cast<JpegContext*>(common->client_data);
    const jpeg_error_mgr* e = common->err;
    const int index = e->msg_code - e->first_addon_message;
    const char* entry = (e->jpeg_message_table && index >= 0 && index <= e->last_jpeg_message)
                            ? e->jpeg_message_table[index]
                            : nullptr;
    std::snprintf(c->message, sizeof c->message, "%s\n", entry ? entry : "");
    if (e->addon_message_table && index >= 0 && index <= e->last_addon_message - e->first_addon_message) {
        const char* addon = e->addon_message_table[index];
        const std::size_t used = std::strlen(c->message);
        std::snprintf(c->message + used, sizeof c->message - used, "%s", addon ? addon : "");
    }
    std::longjmp(c->jump, 1);
}

/// Progressive files are decoded scan by scan over the whole picture; a file of many tiny scans
/// would cost time out of all proportion, so their number is bounded (as libjpeg-turbo's own
/// tools do).
constexpr int maxScans = 500;

void WatchScans(j_common_ptr common)
{
    auto* c = static_cast<JpegContext*>(common->client_data);
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number <= maxScans)
        return;
    std::snprintf(c->message, sizeof c->message, "JPEG has more than %d scans\n", maxScans);
    std::longjmp(c->jump, 1);
}

bool ReadHeader(JpegContext& c, std::FILE* file)
{
    if (setjmp(c.jump))
        return false;
    jpeg_create_decompress(&c.info);
    c.created = true;
    // The library's own bound on what it allocates (the coefficients of a progressive picture
    // take twice its bytes per component): four times the picture limit.
    const std::uint64_t memoryLimit = 4 * Image::PictureLimit();
    c.info.mem->max_memory_to_use = memoryLimit < LONG_MAX ? static_cast<long>(memoryLimit) : LONG_MAX;
    c.progress.progress_monitor = WatchScans;
    c.info.progress = &c.progress;
    jpeg_stdio_src(&c.info, file);
    jpeg_read_header(&c.info, TRUE);
    return true;
}

bool Decode(JpegContext& c, RgbImage& image)
{
    if (setjmp(c.jump))
        return false;
    jpeg_start_decompress(&c.info);
    const unsigned components = static_cast<unsigned>(c.info.output_components);
    image.content = Image::contentColor;
    image.SetSize(c.info.output_width, c.info.output_height, 3);
    if (components != 1 && components != 3 && image.pixels)
        std::memset(image.pixels.get(), 0, image.ByteCount());
    JSAMPARRAY row = (*c.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c.info), JPOOL_IMAGE,
                                                 c.info.output_width * components, 1);
    while (c.info.output_scanline < c.info.output_height) {
        jpeg_read_scanlines(&c.info, row, 1);
        unsigned char* out = image.Row(c.info.output_height - c.info.output_scanline);
        const unsigned char* in = row[0];
        if (components == 3) {
            std::memcpy(out, in, 3ull * c.info.output_width);
        } else if (components == 1) {
            for (JDIMENSION x = 0; x < c.info.output_width; ++x)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
    }
    jpeg_finish_decompress(&c.info);
    return true;
}

} // namespace

JPEG::JPEG() : ImageFormat("JPEG", "jpg jpeg", jpegMagic, sizeof jpegMagic) {}

JPEG& JPEG::Instance()
{
    static JPEG format;
    return format;
}

void JPEG::SaveToFilePointer(const RgbImage&, std::FILE*)
{
    SaveNotImplemented();
}

void JPEG::LoadFromFilePointer(RgbImage& image, std::FILE* file)
{
    JpegContext c;
    c.info.err = jpeg_std_error(&c.errors);
    c.errors.error_exit = ErrorExit;
    c.info.client_data = &c;
    struct Release {
        JpegContext& c;
        ~Release()
        {
            if (c.created)
                jpeg_destroy_decompress(&c.info);
        }
    } release{c};
    const std::uint64_t inputBytes = Image::BytesToEnd(file);
    if (!ReadHeader(c, file))
        throw Except::IO::DriveAccess::DataReadFault(c.message);
    Image::CheckImageSize(c.info.image_width, c.info.image_height, 3);
    // Each 8 x 8 block of the full-resolution component costs at least one bit of its file
    // (512 pixels a byte, twice that allowed); a cut file is completed with filler, but only in
    // that proportion.
    const std::uint64_t pixels = std::uint64_t{c.info.image_width} * c.info.image_height;
    Image::CheckExpansion(c.info.image_width, c.info.image_height, pixels,
                          Image::SaturatingProduct(inputBytes, 1024), inputBytes);
    if (!Decode(c, image))
        throw Except::IO::DriveAccess::DataReadFault(c.message);
}
