// files.cpp - POSIX implementation of the file and folder services.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

// ---- text at the boundary ----

namespace {

void PutCodePoint(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at text[i] and its code point; 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF count as invalid).
std::size_t DecodeOne(std::string_view text, std::size_t i, std::uint32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t n;
    std::uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            PutCodePoint(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out += static_cast<char>(c - 0xDC00); // a byte that was not UTF-8 when read
        } else {
            PutCodePoint(out, c);
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = DecodeOne(text, i, cp);
        if (n == 0) {
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

bool ToSystemPath(std::u16string_view path, std::string& out)
{
    if (path.find(u'\0') != std::u16string_view::npos) {
        errno = EINVAL;
        return false;
    }
    out = ToUtf8(path);
    return true;
}

// ---- queries and single operations ----

PathKind QueryPath(std::u16string_view path) noexcept
{
    try {
        struct stat st {};
        std::string p;
        if (path.empty() || !ToSystemPath(path, p) || ::stat(p.c_str(), &st) != 0)
            return PathKind::Missing;
        return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
    } catch (...) {
        return PathKind::Missing;
    }
}

bool MakeFolder(std::u16string_view path, bool& alreadyExists, bool ownerOnly) noexcept
{
    alreadyExists = false;
    try {
        std::string p;
        if (!ToSystemPath(path, p))
            return false;
        if (::mkdir(p.c_str(), ownerOnly ? 0700 : 0777) == 0)
            return true;
        alreadyExists = errno == EEXIST;
    } catch (...) {
    }
    return false;
}

bool RenameReplace(std::u16string_view from, std::u16string_view to) noexcept
{
    try {
        std::string a, b;
        if (!ToSystemPath(from, a) || !ToSystemPath(to, b))
            return false;
        return ::rename(a.c_str(), b.c_str()) == 0;
    } catch (...) {
        return false;
    }
}

bool LinkFile(std::u16string_view from, std::u16string_view to) noexcept
{
    try {
        std::string a, b;
        if (!ToSystemPath(from, a) || !ToSystemPath(to, b))
            return false;
        return ::link(a.c_str(), b.c_str()) == 0;
    } catch (...) {
        return false;
    }
}

bool RenameNoReplace(std::u16string_view from, std::u16string_view to) noexcept
{
    try {
        std::string a, b;
        if (!ToSystemPath(from, a) || !ToSystemPath(to, b))
            return false;
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // The file system cannot refuse atomically: a hard link refuses an existing target
        // (folders cannot be linked, so those fail here).
        if (::link(a.c_str(), b.c_str()) != 0)
            return false;
        if (::unlink(a.c_str()) != 0) {
            const int saved = errno;
            ::unlink(b.c_str());
            errno = saved;
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

bool WriteAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool CopyContent(int in, int out)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t r = ::read(in, buffer.data(), buffer.size());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            return true;
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(r)))
            return false;
    }
}

} // namespace

bool CopyFile(std::u16string_view from, std::u16string_view to, bool overwrite) noexcept
{
    try {
        std::string a, b;
        if (!ToSystemPath(from, a) || !ToSystemPath(to, b))
            return false;
        // Not blocking on open: a named pipe would wait for a writer forever.
        const int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (in < 0)
            return false;
        struct stat src {};
        // Only plain files are copied: a pipe or a device has no end to copy up to.
        if (::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
            if (S_ISDIR(src.st_mode))
                errno = EISDIR;
            else if (!S_ISREG(src.st_mode))
                errno = EINVAL;
            ::close(in);
            return false;
        }
        // The read, write and run bits only: a copy made by another owner must not keep the
        // set-user, set-group or sticky bits (a copied program would run with its new owner's rights).
        const mode_t mode = src.st_mode & 0777;
        bool created = true;          // the target is new: a failure removes it
        std::string replacement;      // a copy beside the target that takes its place at the end
        int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (out < 0 && errno == EEXIST && overwrite) {
            created = false;
            struct stat dst {}, link {};
            if (::stat(b.c_str(), &dst) != 0 || ::lstat(b.c_str(), &link) != 0) {
                ::close(in);
                return false;
            }
            // Truncating the source itself would destroy it: refuse a copy onto the same file.
            if (S_ISDIR(dst.st_mode) || (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)) {
                ::close(in);
                errno = S_ISDIR(dst.st_mode) ? EISDIR : EINVAL;
                return false;
            }
            // The copy goes into a new file beside the target, which replaces the target in one
            // step once it is complete: a copy that fails half-way leaves the old file whole.
            // A link keeps pointing where it did (its file is written), and so does a folder
            // that takes no new file: there the target is rewritten in place.
            if (!S_ISLNK(link.st_mode)) {
                replacement = b + ".XXXXXX";
                out = ::mkostemp(replacement.data(), O_CLOEXEC);
                if (out < 0)
                    replacement.clear();
            }
            if (out < 0)
                out = ::open(b.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        }
        if (out < 0) {
            ::close(in);
            return false;
        }
        bool ok = CopyContent(in, out);
        if (ok) {
            const timespec times[2] = {src.st_atim, src.st_mtim};
            ::futimens(out, times);
            if (!created)
                ::fchmod(out, mode);
        }
        int saved = errno;
        ok = (::close(out) == 0) && ok;
        ::close(in);
        if (ok && !replacement.empty()) {
            ok = ::rename(replacement.c_str(), b.c_str()) == 0;
            saved = errno;
        }
        if (!ok) {
            if (created)
                ::unlink(b.c_str());
            if (!replacement.empty())
                ::unlink(replacement.c_str());
            errno = saved;
        }
        return ok;
    } catch (...) {
        return false;
    }
}

bool RemoveFile(std::u16string_view path) noexcept
{
    try {
        std::string p;
        return ToSystemPath(path, p) && ::unlink(p.c_str()) == 0;
    } catch (...) {
        return false;
    }
}

bool PathExists(std::u16string_view path) noexcept
{
    try {
        std::string p;
        struct stat st {};
        return ToSystemPath(path, p) && ::stat(p.c_str(), &st) == 0;
    } catch (...) {
        return false;
    }
}

bool MakeWritable(std::u16string_view path) noexcept
{
    try {
        std::string p;
        struct stat st {};
        if (!ToSystemPath(path, p) || ::stat(p.c_str(), &st) != 0)
            return false;
        return ::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
    } catch (...) {
        return false;
    }
}

std::u16string CurrentDirectory(std::size_t maxLength)
{
    std::vector<char> buffer(maxLength + 1);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return std::u16string();
    return FromUtf8(buffer.data());
}

std::u16string RealPath(std::u16string_view path)
{
    std::string p;
    if (path.empty() || !ToSystemPath(path, p))
        return std::u16string();
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real)
        return std::u16string();
    std::u16string out = FromUtf8(real);
    std::free(real);
    return out;
}

bool ChangeDirectory(std::u16string_view path) noexcept
{
    try {
        std::string p;
        return ToSystemPath(path, p) && ::chdir(p.c_str()) == 0;
    } catch (...) {
        return false;
    }
}

// ---- listing ----

bool FolderListing::Open(std::u16string_view path) noexcept
{
    Close();
    try {
        std::string p;
        handle_ = ToSystemPath(path, p) ? ::opendir(p.c_str()) : nullptr;
    } catch (...) {
        handle_ = nullptr;
    }
    return handle_ != nullptr;
}

bool FolderListing::Next(std::u16string& name, bool& isFolder)
{
    auto* dir = static_cast<DIR*>(handle_);
    while (dir) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            Close();
            return false;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        if (e->d_type == DT_DIR) {
            isFolder = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            isFolder = ::fstatat(::dirfd(dir), n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        } else {
            isFolder = false;
        }
        name = FromUtf8(n);
        return true;
    }
    return false;
}

void FolderListing::Close() noexcept
{
    if (handle_) {
        ::closedir(static_cast<DIR*>(handle_));
        handle_ = nullptr;
    }
}

} // namespace Platform
