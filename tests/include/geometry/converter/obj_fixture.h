// obj_fixture.h - what the OBJ and MTL reader tests share: a temporary folder to write files in,
// a callback that records its messages, a log file the test reads back, and small images.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/geometry/converter/obj_converter.h"
#include "include/image/converter/bitmap.h"
#include "include/image/converter/png.h"

namespace ObjTest {

/// Records every report of a conversion.
class Recorder : public Converter::ProgressCallback {
public:
    void ReportMessage(const StringA& text) override { messages.emplace_back(text.c_str()); }
    void EndPhase() override { ++phasesEnded; }
    bool Has(const std::string& text) const
    {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    bool HasPrefix(const std::string& prefix) const
    {
        for (const auto& m : messages)
            if (m.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    std::vector<std::string> messages; ///< in order
    int phasesEnded = 0;               ///< EndPhase calls
};

/// A fresh folder under the test temporary folder, removed with the fixture; a converter with
/// a recording callback and a log file in the folder.
class ObjFixture : public ::testing::Test {
protected:
    ObjFixture()
    {
        static int serial = 0;
        dir = std::filesystem::path(::testing::TempDir()) /
              ("obj_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(dir);
        log = std::make_unique<LogFile>(Wide(dir / "convert.log"), true, false);
        converter.callback = &recorder;
        converter.log = log.get();
    }
    ~ObjFixture() override
    {
        converter.log = nullptr;
        log.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    static StringW Wide(const std::filesystem::path& p) { return StringW(StringA(p.string().c_str())); }

    /// Writes text to name in the folder; returns the full path.
    std::filesystem::path Write(const std::string& name, const std::string& text)
    {
        const auto path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    /// A w x h image of the given channels, pixel bytes from the pattern.
    static RgbImage Image(std::uint32_t w, std::uint32_t h, std::uint8_t channels, unsigned seed)
    {
        RgbImage image(w, h, channels, Image::contentColor);
        for (std::uint64_t i = 0; i < image.ByteCount(); ++i)
            image.pixels[i] = static_cast<unsigned char>(i * 37 + seed);
        return image;
    }
    void SaveBmp(const std::string& name, const RgbImage& image) { Bitmap::SaveImageToFile(image, Wide(dir / name)); }
    void SavePng(const std::string& name, const RgbImage& image)
    {
        std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        PNG::Instance().SaveToFilePointer(image, f);
        std::fclose(f);
    }

    /// Reads the OBJ text as the file name in the folder.
    bool ReadText(const std::string& text, const std::string& name = "model.obj")
    {
        return converter.Read(geometry, Wide(Write(name, text)));
    }

    std::string LogText()
    {
        converter.log = nullptr;
        log.reset(); // closes the file
        std::ifstream in(dir / "convert.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    Recorder recorder;
    std::unique_ptr<LogFile> log;
    Converter::ObjConverter converter;
    Zarn::GeometryA<Zarn::StdDef> geometry;
};

} // namespace ObjTest
