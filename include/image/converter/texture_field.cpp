// texture_field.cpp - encoding and decoding texture fields.
#include "include/image/converter/texture_field.h"

#include <bzlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "include/image/converter/png.h"
#include "include/image/converter/png_guard.h"
#include "include/string/conversion.h"

namespace TextureField {

// Packs an image into one byte field protected by a checksum, and unpacks it again. Encode builds
// the header, resamples to power-of-two sides when needed, lets EncodePayload produce the payload
// and computes the CRC last. Decode works in the opposite order: CRC, header limits, whether the
// payload can fill the picture, and only then allocation and unpacking. PNG payloads pass through
// callbacks that append to pngSink or read from pngSource; these and the error state are
// thread-local, so a result must be inspected on the thread that did the coding.
thread_local StringA lastError;
thread_local int lastBzip2Error = 0;
thread_local Container::Buffer<unsigned char, 128, Strategy::Primitive> pngSink;
thread_local PngSource pngSource;

namespace {

using Field = Array<unsigned char, Strategy::Primitive>;

constexpr const char* retiredText = "Built-in compression is no longer supported";

// Table-driven, one byte per step with the low bits first. The register starts as all ones and is
// complemented at the end, so zero bytes of input give 0.
std::uint32_t Crc32(const unsigned char* bytes, std::uint64_t n)
{
    InitCrc32Table();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint64_t i = 0; i < n; ++i)
        crc = crc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/// The exponent of the smallest power of two at least side (0 for 0 and 1). Exact integers: the
/// single-precision logarithm gives the same for every side up to 2^24 and loses sides above.
unsigned CeilLog2(std::uint32_t side)
{
    // A side of 300 passes 256 and stops at 9, for 512. Sides above 2^31 give 32, which is why the
    // shift is done in 64 bits.
    unsigned e = 0;
    while ((std::uint64_t{1} << e) < side)
        ++e;
    return e;
}

// Fills only bits 6 and 7 and leaves the low six for the codec. Content other than normal or
// vector is stored as colour.
unsigned char ContentBits(std::uint32_t content)
{
    return content == Image::contentNormal ? 0xC0 : content == Image::contentVector ? 0x80 : 0x00;
}

std::uint32_t ContentOf(unsigned flags)
{
    // Flags 0xC2 give kind 3, a normal map with codec 2. Kinds 0 and 1 both read as colour.
    const unsigned kind = flags >> 6;
    return kind == 3 ? Image::contentNormal : kind == 2 ? Image::contentVector : Image::contentColor;
}

void WriteToSink(png_structp png, png_bytep data, png_size_t n)
{
    // An exception from the append must not travel through libpng's C frames, so it is reduced to
    // a flag here.
    bool stored = true;
    try {
        pngSink.AppendRange(data, n);
    } catch (...) {
        stored = false;
    }
    if (!stored) // after the handler: the jump must not leave it
        PngGuard::Fail(png, "out of memory");
}

void FlushNothing(png_structp) {}

void ReadFromSource(png_structp png, png_bytep data, png_size_t n)
{
    // Compares with what is left instead of adding n to the position, so a huge n cannot wrap
    // around. Fail does not return, so the copy runs only when the bytes are there.
    if (n > pngSource.length - pngSource.position)
        PngGuard::Fail(png, "read past the end of the payload");
    std::memcpy(data, pngSource.payload + pngSource.position, n);
    pngSource.position += n;
}

/// The payload of the codec for the (power-of-two) image; false with lastError set on failure.
bool EncodePayload(const RgbImage& image, unsigned codec, std::vector<unsigned char>& payload)
{
    const std::uint64_t n = image.ByteCount();
    if (codec == 0) {
        payload.assign(image.pixels.get(), image.pixels.get() + n);
        return true;
    }
    if (codec == 2) {
        // The output buffer is just as large as the raw block, so a stream that would come out
        // longer than the pixels ends as a compression failure.
        payload.resize(n);
        unsigned int length = static_cast<unsigned int>(n);
        const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(payload.data()), &length,
                                                reinterpret_cast<char*>(image.pixels.get()),
                                                static_cast<unsigned int>(n), 9, 0, 0);
        if (rc != BZ_OK)
            lastBzip2Error = rc;
        if (rc != BZ_OK || length == 0) {
            lastError = StringA("Compression failed (") + Bzip2ErrorName() + ")";
            return false;
        }
        // bzip2 has replaced length with the size it wrote; the unused tail is cut off.
        payload.resize(length);
        return true;
    }
    // codec 3
    const int colorType = PNG::ColorTypeForChannels(image.channels);
    // The sink still holds the previous PNG stream coded on this thread.
    pngSink.Clear();
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t i = 0; i < image.height; ++i)
        rows[i] = const_cast<png_bytep>(image.Row(i)); // image row 0 is the first PNG row; only read
    PngGuard::PngContext c;
    if (!PngGuard::CreateWrite(c)) {
        lastError = "PNG encoding failed (out of memory)";
        return false;
    }
    // Must come before WriteImage, which starts producing output at once; no FILE is attached in
    // this codec.
    png_set_write_fn(c.png, nullptr, WriteToSink, FlushNothing);
    if (!PngGuard::WriteImage(c, image.width, image.height, colorType, rows.data())) {
        lastError = StringA("PNG encoding failed (") + c.message + ")";
        return false;
    }
    payload.assign(pngSink.begin(), pngSink.end());
    return true;
}

bool DecodePng(const unsigned char* payload, std::uint64_t length, RgbImage& image)
{
    // Borrows the caller's bytes without copying them, and restarts at position 0 for each
    // decoding.
    pngSource = PngSource{payload, 0, length};
    PngGuard::PngContext c;
    if (!PngGuard::CreateRead(c)) {
        lastError = "PNG decoding failed (out of memory)";
        return false;
    }
    png_set_read_fn(c.png, nullptr, ReadFromSource);
    PngGuard::Header h;
    if (!PngGuard::ReadHeader(c, h)) {
        lastError = StringA("PNG decoding failed (") + c.message + ")";
        return false;
    }
    const bool palette = h.colorType == PNG_COLOR_TYPE_PALETTE;
    const unsigned channels = palette ? 3 : h.channels;
    // Decode has already sized the image from the field header, so the PNG's own header must agree
    // before any row is written into it. A palette PNG counts as three channels here, while its
    // rowBytes still holds one byte per pixel.
    if (h.fileBitDepth != 8 || h.width != image.width || h.height != image.height || channels != image.channels ||
        h.rowBytes != std::uint64_t{h.width} * h.channels) {
        lastError = "Payload size mismatch";
        return false;
    }
    // Passing false stores stream row i in image row i, the same order EncodePayload writes, so no
    // flip takes place.
    if (!PngGuard::ReadImageRows(c, h, image, false)) {
        lastError = StringA("PNG decoding failed (") + c.message + ")";
        return false;
    }
    return true;
}

} // namespace

// Reads the thread's stored code, so callers set lastBzip2Error before building their message.
// Codes outside the list, 0 among them, give the unknown text.
StringA Bzip2ErrorName()
{
    switch (lastBzip2Error) {
    case BZ_SEQUENCE_ERROR:
        return "BZ2_error: 'BZ_SEQUENCE_ERROR'";
    case BZ_PARAM_ERROR:
        return "BZ2_error: 'BZ_PARAM_ERROR'";
    case BZ_MEM_ERROR:
        return "BZ2_error: 'BZ_MEM_ERROR'";
    case BZ_DATA_ERROR:
        return "BZ2_error: 'BZ_DATA_ERROR'";
    case BZ_DATA_ERROR_MAGIC:
        return "BZ2_error: 'BZ_DATA_ERROR_MAGIC'";
    case BZ_IO_ERROR:
        return "BZ2_error: 'BZ_IO_ERROR'";
    case BZ_UNEXPECTED_EOF:
        return "BZ2_error: 'BZ_UNEXPECTED_EOF'";
    case BZ_OUTBUFF_FULL:
        return "BZ2_error: 'BZ_OUTBUFF_FULL'";
    case BZ_CONFIG_ERROR:
        return "BZ2_error: 'BZ_CONFIG_ERROR'";
    default:
        return "BZ2_error: unknown error";
    }
}

// Leaves bytes 0 to 3 alone for the CRC. For 300 by 256 it stores exponents 9 and 8 and returns
// false, since 300 is not 512; the caller must then resample to the sides the header states.
bool MakeHeader(const RgbImage& image, unsigned char* header)
{
    const unsigned s = CeilLog2(image.width);
    const unsigned t = CeilLog2(image.height);
    header[4] = static_cast<unsigned char>(s);
    header[5] = static_cast<unsigned char>(t);
    header[6] = image.channels;
    header[7] = ContentBits(image.content);
    return image.width == (std::uint64_t{1} << s) && image.height == (std::uint64_t{1} << t);
}

std::uint64_t Encode(const RgbImage& image, Field& output, unsigned codec)
{
    // EncodeSmallest calls back into this function, but only with codecs 0 to 3, so the recursion
    // ends after one level.
    if (codec == codecSmallest)
        return EncodeSmallest(image, output);
    if (codec == 1) {
        lastError = retiredText;
        return 0;
    }
    if (codec != 0 && codec != 2 && codec != 3)
        return 0;
    unsigned char header[8] = {};
    const bool powersOfTwo = MakeHeader(image, header);
    header[7] = static_cast<unsigned char>(header[7] | codec);
    const std::uint64_t w = std::uint64_t{1} << header[4];
    const std::uint64_t h = std::uint64_t{1} << header[5];
    // Tests the rounded-up size, not the given one, as rounding can nearly quadruple a picture:
    // 1025 by 1025 becomes 2048 by 2048. An exponent of 32 is refused because such a side does not
    // fit the 32-bit width and height.
    if (header[4] > 31 || header[5] > 31 || Image::ByteCount(w, h, image.channels) > Image::PictureLimit()) {
        lastError = "Field header invalid";
        return 0;
    }
    const RgbImage* source = &image;
    RgbImage resampled;
    // The copy is made only when resampling is needed; otherwise source keeps pointing at the
    // caller's image.
    if (!powersOfTwo) {
        resampled = image;
        resampled.Resample(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        source = &resampled;
    }
    std::vector<unsigned char> payload;
    // An empty payload counts as failure, which fits Decode's refusal of fields of 8 bytes or
    // fewer.
    if (!EncodePayload(*source, codec, payload) || payload.empty())
        return 0;
    // The first touch of output, so an encoding that returned 0 above has left its former contents
    // in place.
    output.SetSize(8 + payload.size());
    unsigned char* out = output.pointer();
    std::memcpy(out + 4, header + 4, 4);
    std::memcpy(out + 8, payload.data(), payload.size());
    // Covers the four header bytes as well as the payload, so both must be in place before it is
    // computed.
    const std::uint32_t crc = Crc32(out + 4, output.Count() - 4);
    // Lowest byte first: a CRC of 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(crc >> (8 * i));
    return output.Count();
}

std::uint64_t EncodeSmallest(const RgbImage& image, Field& output)
{
    // The raw field is the yardstick. If it fails, best is 0, no later size can be below it, and
    // the result is 0.
    std::uint64_t best = Encode(image, output, 0);
    // Codec 1 returns 0 and drops out, yet it sets lastError; that text therefore means something
    // only when the final result is 0.
    for (unsigned codec = 1; codec <= 3; ++codec) {
        Field candidate;
        const std::uint64_t size = Encode(image, candidate, codec);
        // The strict comparison settles ties: with raw 1032, bzip2 700 and PNG 700 bytes, the
        // bzip2 field stays.
        if (size != 0 && size < best) {
            output = candidate;
            best = size;
        }
    }
    return best;
}

bool Decode(const unsigned char* field, std::uint64_t count, RgbImage& image)
{
    // Also keeps the reads of bytes 0 to 7 inside the field and the subtractions of 4 and 8 from
    // wrapping.
    if (count <= 8) {
        lastError = "Field is empty";
        return false;
    }
    const std::uint32_t stored = std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 |
                                 std::uint32_t{field[2]} << 16 | std::uint32_t{field[3]} << 24;
    // Checked before any header byte is interpreted, so a damaged header is reported as a CRC
    // mismatch.
    if (Crc32(field + 4, count - 4) != stored) {
        lastError = "CRC mismatch";
        return false;
    }
    const unsigned s = field[4];
    const unsigned t = field[5];
    const unsigned channels = field[6];
    // Keeps the low six bits: flags 0xC3 give codec 3, and the upper two go to ContentOf.
    const unsigned codec = field[7] & 63;
    // The exponent tests must stay in front: each can be up to 255, and shifting a 64-bit value
    // that far is undefined.
    if (s >= 32 || t >= 32 || channels == 0 || channels > 4 ||
        Image::ByteCount(std::uint64_t{1} << s, std::uint64_t{1} << t, channels) > Image::PictureLimit()) {
        lastError = "Field header invalid";
        return false;
    }
    // A payload that cannot hold the picture is refused before the picture is allocated: raw
    // bytes as they are, a PNG stream as far as deflate inflates (small pictures excepted).
    const std::uint64_t n = Image::ByteCount(std::uint64_t{1} << s, std::uint64_t{1} << t, channels);
    const std::uint64_t length = count - 8;
    // Both exponents are below 32 here, so their sum is at most 62 and the shift stays defined.
    const bool small = (std::uint64_t{1} << (s + t)) <= Image::smallPicturePixels;
    // A 2048 by 2048 RGB picture has 12582912 bytes, so its PNG payload needs at least 12193 bytes
    // at 1032 to one. bzip2 has no such bound here; its shortfall shows only after decompression.
    if ((codec == 0 && length < n) ||
        (codec == 3 && !small && n > Image::SaturatingProduct(length, PngGuard::maxInflateRatio))) {
        lastError = "Payload size mismatch";
        return false;
    }
    if (codec == 1) {
        lastError = retiredText;
        return false;
    }
    if (codec != 0 && codec != 2 && codec != 3) {
        lastError = StringA("Codec not supported (") + StringA(codec) + ")";
        return false;
    }
    // From here on the caller's image is overwritten, so a later failure returns false with the
    // image already resized.
    image.SetSize(1u << s, 1u << t, static_cast<std::uint8_t>(channels));
    image.content = ContentOf(field[7]);
    const unsigned char* payload = field + 8;
    if (codec == 0) { // bytes after the picture are not read
        std::memcpy(image.pixels.get(), payload, n);
        return true;
    }
    if (codec == 2) {
        // The bzip2 call takes its lengths as unsigned int; a longer payload would be cut by the
        // cast below.
        if (length > UINT_MAX) {
            lastError = "Payload size mismatch";
            return false;
        }
        // Goes in as the buffer's capacity and comes back as the number of bytes written, which
        // keeps bzip2 inside the pixel block and lets a short stream be noticed.
        unsigned int produced = static_cast<unsigned int>(n);
        const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(image.pixels.get()), &produced,
                                                  const_cast<char*>(reinterpret_cast<const char*>(payload)),
                                                  static_cast<unsigned int>(length), 0, 0);
        if (rc != BZ_OK)
            lastBzip2Error = rc;
        else if (produced != n) // the stream ended before the picture was full
            lastBzip2Error = BZ_UNEXPECTED_EOF;
        if (rc != BZ_OK || produced != n) {
            lastError = StringA("Decompression failed (") + Bzip2ErrorName() + ")";
            return false;
        }
        return true;
    }
    return DecodePng(payload, length, image);
}

} // namespace TextureField
