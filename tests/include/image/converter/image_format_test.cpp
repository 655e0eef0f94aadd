// image_format_test.cpp - the format table and the path loader: magic before extension, exact
// extensions, paths without one, and the texts of the refusals.
#include "include/image/converter/image_format.h"

#include <gtest/gtest.h>

#include "include/image/converter/bitmap.h"
#include "include/image/converter/jpeg.h"
#include "include/image/converter/png.h"
#include "include/image/converter/tga.h"
#include "tests/support/image/image_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using FileSystemTest::W;
using ImageTest::Bytes;
using ImageTest::MakeImage;
using ImageTest::PixelsOf;
using ImageTest::ThrownText;

// Compares addresses, so the table must hold the shared instances themselves, in this order. TGA
// has no magic, which means that a TGA file can only be chosen by its name.
TEST(ImageFormats, TableOrderNamesExtensionsAndMagic)
{
    const auto& f = ImageFormat::formats();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0], &Bitmap::Instance());
    EXPECT_EQ(f[1], &JPEG::Instance());
    EXPECT_EQ(f[2], &PNG::Instance());
    EXPECT_EQ(f[3], &TGA::Instance());
    EXPECT_EQ(f[0]->name, "Windows Bitmap");
    EXPECT_EQ(f[1]->name, "JPEG");
    EXPECT_EQ(f[2]->name, "PNG");
    EXPECT_EQ(f[3]->name, "TGA");
    ASSERT_EQ(f[1]->extensions.Count(), 2u);
    EXPECT_EQ(f[1]->extensions[0], StringW(u"jpg"));
    EXPECT_EQ(f[1]->extensions[1], StringW(u"jpeg"));
    EXPECT_EQ(f[1]->magic.Count(), 4u);
    EXPECT_EQ(f[1]->magic[3], 0xE0);
    EXPECT_TRUE(f[3]->magic.IsEmpty());
}

// The scan does not stop at a folder separator, so a dot in a folder name yields "old/surface". A
// dot at index 0 does not count (".hidden"), while a trailing dot counts and gives an empty
// extension ("x."). The extension is compared only when one was found.
TEST(ImageFormats, ExtensionIsTheTextAfterTheLastDotMetScanningBack)
{
    struct Case {
        const char16_t* path;
        bool found;
        const char16_t* extension;
    } cases[] = {
        {u"a/b/c.bmp", true, u"bmp"},      {u"a.tar.tga", true, u"tga"},
        {u"maps.old/surface", true, u"old/surface"}, {u"maps.old\\surface", true, u"old\\surface"},
        {u".hidden", false, u""},          {u"", false, u""},
        {u"noext", false, u""},            {u"x.", true, u""},
    };
    for (const Case& c : cases) {
        StringW ext;
        EXPECT_EQ(ImageFormat::FindExtension(StringW(c.path), ext), c.found) << StringA(StringW(c.path)).c_str();
        if (c.found) {
            EXPECT_EQ(ext, StringW(c.extension));
        }
    }
}

// Works in the temporary folder of its base class: `root` is the folder for the file system calls,
// and At() gives the wide path that the loader takes.
class ImageLoader : public FileSystemTest::TempFolderTest {
protected:
    // Writes the bytes below `root` and returns the path for the loader, so a test can create and
    // load a file in one expression. Subfolders must exist beforehand.
    StringW Put(const std::string& name, const Bytes& bytes)
    {
        FileSystemTest::WriteFile(root / name, std::string(bytes.begin(), bytes.end()));
        return At(name);
    }
    /// The loader's exception text for the file ("" when it loads).
    std::string LoadText(const StringW& path, RgbImage& image)
    {
        try {
            ImageFormat::LoadFromFile(image, path);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // The narrow form of the same path, as it appears inside the loader's messages.
    std::string Path(const std::string& name) const { return (root / name).string(); }
};

// A valid one-pixel bitmap made by the project's own writer, so the tests that use it depend on
// saving as well as on loading.
Bytes SmallBitmap()
{
    ImageTest::MemoryFile f;
    Bitmap::Instance().SaveToFilePointer(MakeImage(1, 1, 3, {1, 2, 3}), f.Get());
    return f.Contents();
}

// An 18-byte header for an uncompressed 1 x 1 picture of 24 bits, then one pixel. TGA stores blue
// first, so the bytes 30, 20, 10 must load as 10, 20, 30.
Bytes SmallTga()
{
    ImageTest::Writer w;
    w.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(0).U16(1).U16(1).U8(24).U8(0).U8(30).U8(20).U8(10);
    return w.bytes;
}

TEST_F(ImageLoader, MagicGoesFirstThenTheExactExtension)
{
    RgbImage image;
    // The bytes start with the bitmap magic, which outweighs the misleading .tga name.
    EXPECT_EQ(LoadText(Put("really_a_bitmap.tga", SmallBitmap()), image), "");
    EXPECT_EQ(PixelsOf(image), (Bytes{1, 2, 3}));

    EXPECT_EQ(LoadText(Put("picture.tga", SmallTga()), image), "");
    EXPECT_EQ(PixelsOf(image), (Bytes{10, 20, 30}));

    EXPECT_EQ(LoadText(Put("picture", SmallTga()), image), "") << "no extension, no magic: TGA";
    EXPECT_EQ(PixelsOf(image), (Bytes{10, 20, 30}));

    // Five bytes are less than a TGA header. The extension has already picked the format by then,
    // so the text comes from the TGA reader and not from the search for a format.
    EXPECT_EQ(LoadText(Put("tiny.tga", {1, 2, 3, 4, 5}), image), "File size mismatch");
}

TEST_F(ImageLoader, RefusalsNameThePath)
{
    RgbImage image;
    // The fourth byte is 0xE1 where the JPEG magic has 0xE0, so the magic does not match. The name
    // cannot help either, because "JPG" is compared with "jpg" by exact case.
    const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(LoadText(Put("photo.JPG", jfif), image), "'" + Path("photo.JPG") + "': Unable to find matching image format");
    EXPECT_EQ(ThrownText<Except::Program::UnsupportedRequest>([&] { ImageFormat::LoadFromFile(image, At("photo.JPG")); }),
              "'" + Path("photo.JPG") + "': Unable to find matching image format");

    // The same bytes load as TGA when the path has no dot at all. Here the folder's dot produces
    // the extension "old/surface", which belongs to no format, so the fallback for names without
    // an extension does not apply.
    std::filesystem::create_directories(root / "maps.old");
    Put("maps.old/surface", SmallTga());
    EXPECT_EQ(LoadText(At("maps.old/surface"), image), "'" + Path("maps.old/surface") + "': Unable to find matching image format");

    EXPECT_EQ(ThrownText<Except::IO::DriveAccess::FileOpenFault>([&] { ImageFormat::LoadFromFile(image, StringW()); }),
              "File not found or inaccessible: ''");
    EXPECT_EQ(LoadText(At("missing.bmp"), image), "File not found or inaccessible: '" + Path("missing.bmp") + "'");
    EXPECT_EQ(LoadText(At(""), image), "File not found or inaccessible: '" + root.string() + "'") << "a folder";

    // The text of an exception is narrow, so the accented letter shows up as '?' in it.
    const StringW wide = At("") + u"/caf\u00e9.bmp";
    EXPECT_EQ(LoadText(wide, image), "File not found or inaccessible: '" + root.string() + "/caf?.bmp'");
}

TEST_F(ImageLoader, FormatFailuresPassOnAndCloseTheFile)
{
    RgbImage image;
    Bytes broken = SmallBitmap();
    // Byte 14 is the low byte of the info header's size field. Changing it from 40 to 12 leaves
    // the magic intact, so the bitmap reader is still chosen and fails on its own check (0x000C
    // instead of 0x28).
    broken[14] = 12;
    // Counted before the load, so that a file left open when the reader throws would show up as
    // one descriptor more.
    const std::size_t before = FileSystemTest::OpenDescriptorCount();
    EXPECT_EQ(ThrownText<Except::IO::DriveAccess::FileFormatFault>(
                  [&] { ImageFormat::LoadFromFile(image, Put("broken.bmp", broken)); }),
              "Bitmap header broken: Header size mismatch (should be 0x28 but is 0x000C)");
    EXPECT_EQ(FileSystemTest::OpenDescriptorCount(), before);
}

TEST_F(ImageLoader, SaveImageToFileWritesABitmap)
{
    const RgbImage image = MakeImage(2, 1, 3, {1, 2, 3, 4, 5, 6});
    Bitmap::SaveImageToFile(image, At("out.bmp"));
    // 14 + 40 header bytes plus one row: 2 x 3 = 6 bytes, padded to 8 because bitmap rows end on a
    // multiple of four.
    EXPECT_EQ(FileSystemTest::ReadFile(root / "out.bmp").size(), 62u);
    RgbImage back;
    ImageFormat::LoadFromFile(back, At("out.bmp"));
    EXPECT_EQ(PixelsOf(back), PixelsOf(image));

    // Saving does not create missing folders. The failure has its own wording, "for writing",
    // which sets it apart from a failed load.
    EXPECT_EQ(ThrownText<Except::IO::DriveAccess::FileOpenFault>(
                  [&] { Bitmap::SaveImageToFile(image, At("no/such/folder.bmp")); }),
              "File not found or inaccessible for writing: '" + Path("no/such/folder.bmp") + "'");
}

TEST(ImageFormats, FormatsThatCannotWriteThrowWithoutAText)
{
    RgbImage image(1, 1, 3, 1);
    // The casts give both elements one pointer type, which the braced list needs. The null file is
    // enough, since the refusal is expected before anything is written, and Message() must then be
    // null and not an empty text.
    for (ImageFormat* f : {static_cast<ImageFormat*>(&JPEG::Instance()), static_cast<ImageFormat*>(&TGA::Instance())}) {
        try {
            f->SaveToFilePointer(image, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const Except::Program::FunctionalityNotImplemented& e) {
            EXPECT_EQ(e.Message(), nullptr);
        }
    }
}

} // namespace
