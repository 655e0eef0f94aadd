// texture_field.h - the texture-field codec: a texture as one checked byte block.
//
// Layout: CRC-32 of bytes 4.. (little-endian), then s, t (the sides are 2^s and 2^t), channels,
// flags (bits 0-5 the codec, bits 6-7 the content kind), then the payload. Codecs: 0 the raw
// pixel block, 1 retired, 2 one bzip2 stream, 3 one PNG stream (8 bits per sample, image row 0
// first). Images of other sizes are resampled up to powers of two before encoding; the caller's
// image is never changed.
//
// Failures are not thrown: the encoder returns 0, the decoder false, and both leave a text in
// lastError. The codec's state (lastError, lastBzip2Error, the PNG sink and source) is per
// thread, so two threads may code fields at once.
//
// Promises:
//   1. Decode reads nothing outside the field and refuses, before allocating, a header whose
//      sides are 2^32 or more, whose channels are 0 or above 4, or whose picture is above
//      Image::PictureLimit() ("Field header invalid"); a payload that cannot fill the picture
//      is refused ("Payload size mismatch", "Decompression failed (...)"), a raw or PNG one
//      before the picture is allocated (a PNG payload inflates at most 1032-fold, pictures of
//      up to Image::smallPicturePixels excepted), and so is a PNG payload
//      whose size, channels or sample depth (8 bits) differ from the header.
//   2. A libpng error in either direction returns 0 / false with "PNG encoding failed (" or
//      "PNG decoding failed (" + the library's message + ")"; the process never aborts.
//   3. EncodeSmallest keeps the earlier codec on equal sizes: raw, then bzip2, then PNG.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/image/converter/image.h"
#include "include/string/str_class.h"

namespace TextureField {

/// The codec argument that asks for EncodeSmallest; never stored in a field.
inline constexpr unsigned codecSmallest = 62;

extern thread_local StringA lastError;   ///< text of this thread's last failure
extern thread_local int lastBzip2Error;  ///< code of this thread's last bzip2 failure
/// Receives the PNG stream while encoding; emptied per encoding, never shrunk.
extern thread_local Container::Buffer<unsigned char, 128, Strategy::Primitive> pngSink;
/// The PNG stream being decoded.
struct PngSource {
    const unsigned char* payload = nullptr;
    std::uint64_t position = 0;
    std::uint64_t length = 0;
};
extern thread_local PngSource pngSource;

/// Fills header bytes 4 to 7 (codec bits 0); true when both sides are powers of two.
bool MakeHeader(const RgbImage& image, unsigned char* header);
/// Encodes the image with codec 0, 1, 2, 3 or codecSmallest into output; the field's byte count,
/// 0 on failure. Codec 3 with 0 or more than 4 channels throws FileFormatFault.
std::uint64_t Encode(const RgbImage& image, Array<unsigned char, Strategy::Primitive>& output, unsigned codec);
/// The smallest field among the codecs (promise 3).
std::uint64_t EncodeSmallest(const RgbImage& image, Array<unsigned char, Strategy::Primitive>& output);
/// True when the image now holds the field's picture.
bool Decode(const unsigned char* field, std::uint64_t count, RgbImage& image);
/// The text of lastBzip2Error.
StringA Bzip2ErrorName();

} // namespace TextureField
