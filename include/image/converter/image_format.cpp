// image_format.cpp - the format table, the path loader and the shared read helpers.
#include "include/image/converter/image_format.h"

#include "include/except/exception.h"
#include "include/image/converter/bitmap.h"
#include "include/image/converter/jpeg.h"
#include "include/image/converter/png.h"
#include "include/image/converter/tga.h"
#include "platform/stdio_file.h"

// Chooses a reader for a picture file and supplies the low-level reads that readers build on. Each
// format object registers its magic bytes and extensions through the constructor; LoadFromFile
// scans them in table order, rewinds the file and hands it to the chosen format. The helpers in
// namespace Image share no state but the position of the FILE, so the order of calls decides which
// bytes they see.
ImageFormat::ImageFormat(const char* displayName, const char* extensionList, const unsigned char* magicBytes,
                         std::size_t magicLength)
    : name(displayName), magic(magicBytes, magicLength)
{
    StringW::Explode(u' ', StringW(extensionList).c_str(), extensions);
}

// The order of the table matters: the first format that matches wins, both by magic and by
// extension.
const std::array<ImageFormat*, 4>& ImageFormat::formats()
{
    static const std::array<ImageFormat*, 4> table = {&Bitmap::Instance(), &JPEG::Instance(), &PNG::Instance(),
                                                      &TGA::Instance()};
    return table;
}

void ImageFormat::SaveNotImplemented()
{
    throw Except::Program::FunctionalityNotImplemented(static_cast<const char*>(nullptr));
}

bool ImageFormat::FindExtension(const StringW& path, StringW& extension)
{
    // A '.' in the first character does not count; the first '.' met scanning back does, even
    // inside a folder name.
    for (std::uint64_t i = path.Length(); i-- > 1;) {
        if (path[i] == u'.') {
            // For "a.tga" the dot is at i = 1, so 3 characters are taken from index 2; ".tga" has
            // no extension because the scan stops before index 0.
            extension = path.SubString(static_cast<std::int64_t>(i + 1), path.Length() - i - 1);
            return true;
        }
    }
    return false;
}

void ImageFormat::LoadFromFile(RgbImage& image, const StringW& path)
{
    StringW extension;
    const bool hasExtension = FindExtension(path, extension);
    Platform::File file(path.c_str(), path.Length(), "rb");
    if (!file.IsOpen()) {
        const StringW text = StringW(u"File not found or inaccessible: '") + path + u"'";
        throw Except::IO::DriveAccess::FileOpenFault(StringConversion::ToStaticAnsi(text.c_str()));
    }
    unsigned char head[10];
    const std::size_t got = std::fread(head, 1, sizeof head, file.Get());
    // The probe consumed up to 10 bytes, and the format must see the file from its first byte,
    // magic included.
    if (std::fseek(file.Get(), 0, SEEK_SET) != 0)
        throw Except::IO::DriveAccess::DataReadFault("Assertion failed: 'fseek(file,0,0)==0'");

    ImageFormat* chosen = nullptr;
    for (ImageFormat* f : formats()) {
        const std::uint64_t n = f->magic.Count();
        // An empty magic would compare equal to any file, so it is skipped here; n <= got keeps
        // the comparison within the bytes really read from a short file.
        if (n != 0 && n <= got && std::memcmp(f->magic.pointer(), head, n) == 0) {
            chosen = f;
            break;
        }
    }
    // Runs only when no magic matched, and ends at the first format that accepts the path.
    for (std::size_t i = 0; !chosen && i < formats().size(); ++i) {
        ImageFormat* f = formats()[i];
        if (hasExtension) {
            for (const StringW& e : f->extensions)
                if (e == extension)
                    chosen = f;
        } else if (f->magic.IsEmpty()) {
            chosen = f;
        }
    }
    if (!chosen) {
        file.Close();
        const StringW text = StringW(u"'") + path + u"': Unable to find matching image format";
        throw Except::Program::UnsupportedRequest(StringConversion::ToStaticAnsi(text.c_str()));
    }
    chosen->LoadFromFilePointer(image, file.Get());
}

namespace Image {

void ReadExact(void* buffer, std::uint64_t n, std::FILE* file)
{
    // A count of 0 succeeds without touching the buffer or the file.
    if (n != 0 && std::fread(buffer, 1, n, file) != n)
        throw Except::IO::DriveAccess::DataReadFault(static_cast<const char*>(nullptr));
}

std::uint8_t ReadU8(std::FILE* file)
{
    unsigned char b[1];
    ReadExact(b, 1, file);
    return b[0];
}

std::uint16_t ReadU16(std::FILE* file)
{
    unsigned char b[2];
    ReadExact(b, 2, file);
    // The low byte comes first: 0x34, 0x12 gives 0x1234.
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t ReadU32(std::FILE* file)
{
    unsigned char b[4];
    ReadExact(b, 4, file);
    // Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::uint64_t FileLengthFromStart(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        throw Except::IO::DriveAccess::DataReadFault("Assertion failed: 'fseek(f,0,2)==0'");
    const long end = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0)
        throw Except::IO::DriveAccess::DataReadFault("Assertion failed: 'fseek(f,0,0)==0'");
    // A failed ftell gives -1 and is reported as length 0, so a later RequireBytes against it
    // refuses any nonzero count.
    return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

std::uint64_t BytesToEnd(std::FILE* file)
{
    const long at = std::ftell(file);
    const std::int64_t length = Platform::FileLength(file);
    // A position past the end must be caught before the cast: at 10 with length 4, the difference
    // -6 would become a huge unsigned count.
    return at < 0 || length < at ? 0 : static_cast<std::uint64_t>(length - at);
}

std::uint64_t BytesLeft(std::FILE* file, std::uint64_t length)
{
    const long at = std::ftell(file);
    if (at < 0 || static_cast<std::uint64_t>(at) >= length)
        return 0;
    return length - static_cast<std::uint64_t>(at);
}

void RequireBytes(std::FILE* file, std::uint64_t length, std::uint64_t n)
{
    // Comparing with the remainder avoids a sum of position and n that could wrap; with length 100
    // and position 90, n = 10 passes and 11 throws.
    if (n > BytesLeft(file, length))
        throw Except::IO::DriveAccess::DataReadFault(static_cast<const char*>(nullptr));
}

void FormatFault(const StringA& text)
{
    throw Except::IO::DriveAccess::FileFormatFault(text.c_str());
}

} // namespace Image
