// temp_folder.h - a fresh, empty folder per test (unique across concurrent runs of the suite),
// removed with everything in it afterwards, and small file helpers for tests that use one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "include/string/str_class.h"

namespace FileSystemTest {

namespace fs = std::filesystem;

/// Wide text of an ASCII path.
inline StringW W(const std::string& s)
{
    return StringW(s.c_str());
}

/// 8-bit text of an ASCII wide path.
inline std::string N(const StringW& s)
{
    return std::string(StringA(s).c_str());
}

/// Writes content into the file at path.
inline void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

/// The content of the file at path ("" when it cannot be read).
inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Number of descriptors this process has open now (the listing's own one included, the same
/// each time), to show that a path through a file function leaves none behind.
inline std::size_t OpenDescriptorCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

/// Fixture: root is an empty folder of its own (canonical, so no symbolic links in it).
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        const fs::path base = fs::canonical(fs::temp_directory_path());
        root = base / ("qv_test_" + std::to_string(rd()) + "_" + std::to_string(counter++));
        fs::create_directories(root);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    /// The wide path of a name below root ("" gives root itself).
    StringW At(const std::string& relative = "") const
    {
        return W(relative.empty() ? root.string() : (root / relative).string());
    }

    fs::path root; ///< the test's own folder
};

} // namespace FileSystemTest
