// mesh_fuzz.h - what the OBJ and MTL fuzz targets share: a per-process folder holding a fixed
// material library and small textures (BMP, PNG, a broken one), and a callback that keeps nothing.
// The folder lies in memory (/dev/shm) where the machine has it: every input writes and rewrites
// a few small files, and on a disk's file system a file cut back to nothing and rewritten is
// flushed at its close, which cost about a third of an input's time.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/image_fuzz.h"
#include "include/geometry/converter/obj_converter.h"
#include "include/image/converter/bitmap.h"
#include "include/image/converter/png.h"

namespace MeshFuzz {

/// The folder, built on first use and removed at exit.
class Folder {
public:
    static Folder& Get()
    {
        static Folder folder;
        return folder;
    }
    StringW Wide(const std::string& name) const { return StringW(StringA((path / name).string().c_str())); }
    void Write(const std::string& name, const void* data, std::size_t size) const
    {
        std::ofstream out(path / name, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::filesystem::path path; ///< the folder

private:
    Folder() : path(Base() / ("mesh_fuzz_" + std::to_string(std::random_device{}())))
    {
        // The textures are read with the fuzz build's lowered picture limit (fuzz/image_fuzz.h).
        Image::SetPictureLimit(ImageFuzz::fuzzPictureLimit);
        std::filesystem::create_directories(path / "tex");
        RgbImage colour(4, 2, 3, Image::contentColor);
        for (std::uint64_t i = 0; i < colour.ByteCount(); ++i)
            colour.pixels[i] = static_cast<unsigned char>(i * 29);
        Bitmap::SaveImageToFile(colour, Wide("wood.bmp"));
        RgbImage grey(2, 2, 1, Image::contentColor);
        for (std::uint64_t i = 0; i < grey.ByteCount(); ++i)
            grey.pixels[i] = static_cast<unsigned char>(60 * i);
        std::FILE* f = std::fopen((path / "tex" / "alpha.png").string().c_str(), "wb");
        QV_FUZZ_CHECK(f != nullptr);
        PNG::Instance().SaveToFilePointer(grey, f);
        std::fclose(f);
        const char broken[] = "BM broken";
        Write("broken.bmp", broken, sizeof broken - 1);
        const std::string library = "newmtl wood\nKa 0.5 0.5 0.5\nKd 1 0.5 0\nNs 40\nmap_Kd -s 2 2 1 wood.bmp\n"
                                    "map_d tex/alpha.png\nnewmtl bump\nbump wood.bmp\nnewmtl broken\nmap_Kd broken.bmp\n"
                                    "newmtl plain\n";
        Write("lib.mtl", library.data(), library.size());
    }
    /// Where the folder is made: the memory file system if there is one, else the temporary folder.
    static std::filesystem::path Base()
    {
        std::error_code ignored;
        const std::filesystem::path memory = "/dev/shm";
        return std::filesystem::is_directory(memory, ignored) ? memory : std::filesystem::temp_directory_path();
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace MeshFuzz
