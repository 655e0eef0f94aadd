// image_bytes.h - files built byte by byte for the image tests, and images to compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "include/except/exception.h"
#include "include/image/converter/image_format.h"

namespace ImageTest {

using Bytes = std::vector<std::uint8_t>;

/// Appends little-endian fields.
struct Writer {
    Bytes bytes;
    Writer& U8(unsigned v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Writer& U16(unsigned v) { return U8(v & 0xFF).U8(v >> 8 & 0xFF); }
    Writer& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Writer& Raw(const Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Writer& Text(const char* s)
    {
        while (*s)
            U8(static_cast<unsigned char>(*s++));
        return *this;
    }
};

/// A temporary file holding the bytes, positioned at its start; closed by its owner.
class MemoryFile {
public:
    explicit MemoryFile(const Bytes& bytes) : file(std::tmpfile())
    {
        EXPECT_NE(file, nullptr);
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        std::rewind(file);
    }
    MemoryFile() : MemoryFile(Bytes{}) {}
    ~MemoryFile() { std::fclose(file); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::FILE* Get() const { return file; }
    /// Everything the file holds now.
    Bytes Contents() const
    {
        std::fflush(file);
        std::rewind(file);
        Bytes out;
        int c;
        while ((c = std::fgetc(file)) != EOF)
            out.push_back(static_cast<std::uint8_t>(c));
        return out;
    }

private:
    std::FILE* file;
};

/// The text of the exception the call throws, "" when it throws none or one of another type.
template <class E, class F> std::string ThrownText(F&& call)
{
    try {
        call();
    } catch (const E& e) {
        return e.what();
    } catch (...) {
        return "<other exception>";
    }
    return "";
}

/// Reads bytes with a format; returns the FileFormatFault's text or "" when it loads.
inline std::string LoadText(ImageFormat& format, const Bytes& bytes, RgbImage& image)
{
    MemoryFile f(bytes);
    try {
        format.LoadFromFilePointer(image, f.Get());
    } catch (const Except::IO::DriveAccess::FileFormatFault& e) {
        return e.what();
    } catch (const Except::IO::DriveAccess::DataReadFault& e) {
        return std::string("read fault: ") + e.what();
    }
    return "";
}

/// The pixel bytes of an image.
inline Bytes PixelsOf(const RgbImage& image)
{
    if (!image.pixels)
        return {};
    return Bytes(image.pixels.get(), image.pixels.get() + image.ByteCount());
}

/// An image of the given size filled from the bytes (which must hold the whole block).
inline RgbImage MakeImage(std::uint32_t w, std::uint32_t h, std::uint8_t c, const Bytes& pixels,
                          std::uint32_t content = Image::contentColor)
{
    RgbImage image(w, h, c, content);
    EXPECT_EQ(pixels.size(), image.ByteCount());
    if (!pixels.empty())
        std::copy(pixels.begin(), pixels.end(), image.pixels.get());
    return image;
}

} // namespace ImageTest
