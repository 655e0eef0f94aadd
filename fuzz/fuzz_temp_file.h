// fuzz_temp_file.h - a per-process scratch file for fuzz targets whose parser reads by path.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "include/string/str_class.h"

/// A file in the temporary folder with a random name, rewritten for every input.
class FuzzTempFile {
public:
    explicit FuzzTempFile(const char* stem)
        : path(std::filesystem::temp_directory_path() /
               (std::string(stem) + "_" + std::to_string(std::random_device{}()) + ".tmp")),
          wide(path.string().c_str())
    {
    }
    ~FuzzTempFile()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }

    /// Replaces the file's content by the bytes.
    void Write(const void* data, std::size_t size) const
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const StringW& Path() const { return wide; } ///< the path as the library takes it

private:
    std::filesystem::path path; ///< where the file lies
    StringW wide;               ///< the same path as wide text
};
