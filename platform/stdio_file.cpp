// stdio_file.cpp - wide path to UTF-8 at the fopen call (the same lossless conversion as every
// other file call); length by seeking to the end.
#include "platform/stdio_file.h"

#include <string>

#include "platform/files.h"

namespace Platform {

std::FILE* OpenFile(const char16_t* path, const char* mode) noexcept
{
    if (!path)
        return nullptr;
    return OpenFile(path, std::char_traits<char16_t>::length(path), mode);
}

std::FILE* OpenFile(const char16_t* path, std::size_t length, const char* mode) noexcept
{
    if (!path || !mode)
        return nullptr;
    try {
        std::string systemPath;
        if (!ToSystemPath(std::u16string_view(path, length), systemPath))
            return nullptr;
        return std::fopen(systemPath.c_str(), mode);
    } catch (...) {
        return nullptr; // out of memory for the path text
    }
}

std::int64_t FileLength(std::FILE* file) noexcept
{
    if (!file)
        return -1;
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0)
        return -1;
    return end;
}

} // namespace Platform
