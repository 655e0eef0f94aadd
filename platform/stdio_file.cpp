// stdio_file.cpp - wide path to UTF-8 at the fopen call (the same lossless conversion as every
// other file call); length by seeking to the end.
#include "platform/stdio_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        std::FILE* file = std::fopen(systemPath.c_str(), mode);
        struct stat info;
        if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(file); // promise 1: a folder opened for reading is no file
            errno = EISDIR;
            return nullptr;
        }
        return file;
    } catch (...) {
        return nullptr; // out of memory for the path text
    }
}

std::FILE* OpenPrivateFile(const char16_t* path, std::size_t length) noexcept
{
    if (!path)
        return nullptr;
    try {
        std::string systemPath;
        if (!ToSystemPath(std::u16string_view(path, length), systemPath))
            return nullptr;
        const int fd = ::open(systemPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        // An existing file keeps its mode through O_TRUNC, so it is restricted explicitly.
        if (::fchmod(fd, 0600) != 0) {
            ::close(fd);
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd, "wb");
        if (!file)
            ::close(fd);
        return file;
    } catch (...) {
        return nullptr; // out of memory for the path text
    }
}

bool File::OpenPrivate(const char16_t* path, std::size_t length) noexcept
{
    Close();
    stream = OpenPrivateFile(path, length);
    return stream != nullptr;
}

File& File::operator=(File&& other) noexcept
{
    if (&other != this) {
        Close();
        stream = other.stream;
        other.stream = nullptr;
    }
    return *this;
}

bool File::Open(const char16_t* path, std::size_t length, const char* mode) noexcept
{
    Close();
    stream = OpenFile(path, length, mode);
    return stream != nullptr;
}

bool File::Close() noexcept
{
    std::FILE* closing = stream;
    stream = nullptr;
    return !closing || std::fclose(closing) == 0;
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
