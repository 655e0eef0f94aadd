// stdio_file.cpp - wide path to UTF-8 at the fopen call (the same lossless conversion as every
// other file call); length by seeking to the end. With the save-crash hook armed, a stream that
// writes under "saves/" is a cookie stream over the opened one that counts what reaches it.
#include "platform/stdio_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/thread.h"

namespace Platform {

namespace {

/// The hook's limit: the number in the environment, or -1 (off) when it is unset or no decimal
/// number; read once, at the first stream opened for writing under "saves/".
std::int64_t SaveByteLimit() noexcept
{
    static const std::int64_t limit = [] {
        const char* text = EnvironmentValue(killAfterSaveBytesVariable);
        if (!text || !*text)
            return std::int64_t{-1};
        std::int64_t value = 0;
        for (const char* c = text; *c; ++c) {
            if (*c < '0' || *c > '9' || value > (INT64_MAX - 9) / 10)
                return std::int64_t{-1};
            value = value * 10 + (*c - '0');
        }
        return value;
    }();
    return limit;
}

/// Bytes written so far to files under "saves/", by every hooked stream of the process.
std::atomic<std::uint64_t> savedBytes{0};

bool WritesTo(const char* mode) noexcept
{
    return std::strpbrk(mode, "wa+") != nullptr;
}

/// A folder named "saves" holds the file somewhere above it.
bool UnderSaves(std::string_view path) noexcept
{
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
        if (path.substr(start, slash - start) == "saves")
            return true;
        start = slash + 1;
    }
    return false;
}

// The cookie is the stream opened on the file, unbuffered, so what the outer stream hands on is
// on the file before the kill.
ssize_t CountedRead(void* cookie, char* buffer, std::size_t size)
{
    std::FILE* inner = static_cast<std::FILE*>(cookie);
    const std::size_t got = std::fread(buffer, 1, size, inner);
    return got == 0 && std::ferror(inner) ? -1 : static_cast<ssize_t>(got);
}

ssize_t CountedWrite(void* cookie, const char* data, std::size_t size)
{
    std::FILE* inner = static_cast<std::FILE*>(cookie);
    const auto limit = static_cast<std::uint64_t>(SaveByteLimit());
    const std::uint64_t before = savedBytes.fetch_add(size);
    if (before + size < limit) {
        const std::size_t put = std::fwrite(data, 1, size, inner);
        return put == 0 && size > 0 ? -1 : static_cast<ssize_t>(put);
    }
    if (before < limit)
        std::fwrite(data, 1, static_cast<std::size_t>(limit - before), inner);
    std::raise(SIGKILL); // a crash: no handler, no flush, no destructor runs
    return -1;           // not reached
}

int CountedSeek(void* cookie, off64_t* offset, int whence)
{
    std::FILE* inner = static_cast<std::FILE*>(cookie);
    if (fseeko(inner, *offset, whence) != 0)
        return -1;
    const off_t here = ftello(inner);
    if (here < 0)
        return -1;
    *offset = here;
    return 0;
}

int CountedClose(void* cookie)
{
    return std::fclose(static_cast<std::FILE*>(cookie)) == 0 ? 0 : -1;
}

/// file itself, or, when the hook is armed and file writes under "saves/", a counting stream
/// over it (null, file closed, when that cannot be made).
std::FILE* Hooked(std::FILE* file, const std::string& systemPath, const char* mode) noexcept
{
    if (!file || !WritesTo(mode) || !UnderSaves(systemPath) || SaveByteLimit() < 0)
        return file;
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::FILE* counted = fopencookie(file, mode, {&CountedRead, &CountedWrite, &CountedSeek, &CountedClose});
    if (!counted)
        std::fclose(file);
    return counted;
}

/// open(systemPath) for path's system form; null when path is null, has no system form, or its
/// text cannot be had (out of memory), so each opener states only how it opens.
template <class Open> std::FILE* AtSystemPath(const char16_t* path, std::size_t length, Open&& open) noexcept
{
    if (!path)
        return nullptr;
    try {
        std::string systemPath;
        if (!ToSystemPath(std::u16string_view(path, length), systemPath))
            return nullptr;
        return open(systemPath);
    } catch (...) {
        return nullptr; // out of memory for the path text
    }
}

} // namespace

std::FILE* OpenFile(const char16_t* path, const char* mode) noexcept
{
    if (!path)
        return nullptr;
    return OpenFile(path, std::char_traits<char16_t>::length(path), mode);
}

std::FILE* OpenFile(const char16_t* path, std::size_t length, const char* mode) noexcept
{
    if (!mode)
        return nullptr;
    return AtSystemPath(path, length, [mode](const std::string& systemPath) -> std::FILE* {
        std::FILE* file = std::fopen(systemPath.c_str(), mode);
        struct stat info;
        if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(file); // promise 1: a folder opened for reading is no file
            errno = EISDIR;
            return nullptr;
        }
        return Hooked(file, systemPath, mode);
    });
}

std::FILE* OpenRegularFile(const char16_t* path, std::size_t length) noexcept
{
    return AtSystemPath(path, length, [](const std::string& systemPath) -> std::FILE* {
        // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting.
        const int fd = ::open(systemPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return nullptr;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        std::FILE* file = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
        if (!file)
            ::close(fd);
        return file;
    });
}

namespace {

/// Opens path for writing with the open flags and gives the file mode 0600: an existing file keeps
/// its mode through O_TRUNC and a new one's passes through the umask, which could leave the owner
/// unable to read it back, so 0600 is set whole in either case.
std::FILE* OpenOwnerOnly(const char16_t* path, std::size_t length, int flags) noexcept
{
    return AtSystemPath(path, length, [flags](const std::string& systemPath) -> std::FILE* {
        const int fd = ::open(systemPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
        if (fd < 0)
            return nullptr;
        std::FILE* file = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!file)
            ::close(fd);
        return Hooked(file, systemPath, "wb");
    });
}

} // namespace

std::FILE* OpenPrivateFile(const char16_t* path, std::size_t length) noexcept
{
    return OpenOwnerOnly(path, length, O_TRUNC);
}

std::FILE* CreatePrivateFile(const char16_t* path, std::size_t length) noexcept
{
    return OpenOwnerOnly(path, length, O_EXCL); // O_EXCL with O_CREAT never follows a link at the last component
}

bool File::FlushToDisk() noexcept
{
    if (!stream || std::fflush(stream) != 0)
        return false;
    const int fd = ::fileno(stream);
    if (fd < 0)
        return true; // a counting stream of the test hook has no descriptor of its own
    while (::fsync(fd) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool File::OpenRegular(const char16_t* path, std::size_t length) noexcept
{
    Close();
    stream = OpenRegularFile(path, length);
    return stream != nullptr;
}

bool File::OpenPrivate(const char16_t* path, std::size_t length) noexcept
{
    Close();
    stream = OpenPrivateFile(path, length);
    return stream != nullptr;
}

bool File::CreatePrivate(const char16_t* path, std::size_t length) noexcept
{
    Close();
    stream = CreatePrivateFile(path, length);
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
