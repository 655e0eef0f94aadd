// The server links the renderer but never creates a context: it needs no GL library to run.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

/// The DT_NEEDED names of a 64-bit ELF file; empty with a failure when it cannot be read.
std::vector<std::string> NeededLibraries(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is no 64-bit ELF file";
        return names;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    auto section = [&](std::size_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, file.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC)
            continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file.data() + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED)
                names.emplace_back(file.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return names;
}

TEST(ServerLinkage, NeedsNoGLLibrary)
{
    const std::vector<std::string> needed = NeededLibraries(QV_SERVER_PATH);
    ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << QV_SERVER_PATH;
    bool libc = false;
    for (const std::string& name : needed) {
        libc |= name.rfind("libc.so", 0) == 0;
        for (const char* gl : {"libGL", "libEGL", "libGLU", "libOpenGL", "libGLX", "libGLdispatch"})
            EXPECT_NE(name.rfind(gl, 0), 0u) << QV_SERVER_PATH << " needs " << name;
    }
    EXPECT_TRUE(libc); // the reader found the real list
}

} // namespace
