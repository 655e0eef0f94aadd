// image_loader.cpp - fuzz target for the path loader with a chosen extension.
//
// The first byte picks the file's name (an extension of every format, upper case, none, an
// unknown one); the rest is the file. The loader picks a format by magic or extension and ends
// in a picture or an exception with a text; never a crash, an abort or a read outside the data.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fuzz/image_fuzz.h"
#include "include/except/exception.h"
#include "include/image/converter/image_format.h"

namespace {

const char* const names[] = {"p.bmp", "p.jpg", "p.jpeg", "p.png", "p.tga", "p", "p.JPG", "p.txt", "dir.x/p"};

/// The folder of this process's files, removed at exit (kept alive until then on purpose).
const std::filesystem::path& Folder()
{
    static const std::filesystem::path* folder = [] {
        auto* f = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("image_loader_" + std::to_string(std::random_device{}())));
        std::filesystem::create_directories(*f / "dir.x");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return f;
    }();
    return *folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t* body = data + 1;
    const std::size_t n = size - 1;
    ImageFuzz::LowerPictureLimit();
    const std::filesystem::path path = Folder() / names[data[0] % (sizeof names / sizeof names[0])];
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(body), static_cast<std::streamsize>(n));
    }
    RgbImage image;
    try {
        ImageFormat::LoadFromFile(image, StringW(path.string().c_str()));
        ImageFuzz::CheckPicture(image);
    } catch (const Except::Exception& e) {
        QV_FUZZ_CHECK(e.what() != nullptr);
    }
    return 0;
}
