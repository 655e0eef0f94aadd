// The server links the renderer but never creates a context: it needs no GL library to run.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

/// The 32-bit and the 64-bit ELF layouts, which the two builds' programs have.
struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Dyn = Elf32_Dyn;
};
struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Dyn = Elf64_Dyn;
};

/// The DT_NEEDED names of an ELF file of the layout E, whose bytes are file.
template <class E>
std::vector<std::string> NeededLibraries(const std::vector<char>& file)
{
    std::vector<std::string> names;
    typename E::Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    auto section = [&](std::size_t i) {
        typename E::Shdr s;
        std::memcpy(&s, file.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const typename E::Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC)
            continue;
        const typename E::Shdr strings = section(dynamic.sh_link);
        for (std::size_t at = 0; at + sizeof(typename E::Dyn) <= dynamic.sh_size; at += sizeof(typename E::Dyn)) {
            typename E::Dyn entry;
            std::memcpy(&entry, file.data() + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED)
                names.emplace_back(file.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return names;
}

/// The DT_NEEDED names of a 32-bit or 64-bit ELF file; empty with a failure when it cannot be read.
std::vector<std::string> NeededLibraries(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() >= sizeof(Elf64_Ehdr) && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0) {
        if (file[EI_CLASS] == ELFCLASS64)
            return NeededLibraries<Elf64>(file);
        if (file[EI_CLASS] == ELFCLASS32)
            return NeededLibraries<Elf32>(file);
    }
    ADD_FAILURE() << path << " is no 32-bit or 64-bit ELF file";
    return {};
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
