// obj_hostile_input_test.cpp - what the OBJ converter does with files that are not what they
// claim: libraries that are devices, FIFOs or too large, numbers that are no numbers, a crafted
// picture named as a texture, and failures on the way that must not leave Read as exceptions.
// Also the statement layout other tools write: runs of blanks and tabs between the words.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "tests/include/geometry/converter/obj_fixture.h"

namespace {

using ObjTest::ObjFixture;
using ObjTest::Recorder;

// The material m exists only if a test puts a library before this text that defines it; otherwise
// the face ends up with the material nil. The tests use that to tell whether a library was read.
const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nusemtl m\nf 1 2 3\n";

class ObjHostileInput : public ObjFixture {};

TEST_F(ObjHostileInput, LibrariesThatAreDevicesFifosOrTooLargeAreSkipped)
{
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a reader
    // that simply opened it would hang the test instead of failing it.
    const auto fifo = dir / "pipe.mtl";
    ASSERT_EQ(::mkfifo(fifo.string().c_str(), 0600), 0);
    // The file begins with a valid newmtl m and is then stretched to one byte over the limit. Had
    // it been read despite its size, the material m would be found and the name check below would
    // fail.
    std::filesystem::resize_file(Write("huge.mtl", "newmtl m\n"), Converter::maxLibraryBytes + 1);
    // The device is named by an absolute path and never reaches an end; the other two names are
    // relative to the folder of the OBJ file.
    for (const std::string library : {"/dev/zero", "pipe.mtl", "huge.mtl"}) {
        ASSERT_TRUE(ReadText("mtllib " + library + "\n" + triangle)) << library << ": " << converter.last_error.c_str();
        ASSERT_EQ(geometry.materials.Count(), 1u) << library;
        EXPECT_STREQ(geometry.materials[0].name.c_str(), "nil") << library << ": no material was read from it";
    }
    // LogText closes the log and takes it from the converter, so it comes after the last read
    // whose messages matter.
    EXPECT_NE(LogText().find("Warning: material library skipped, larger than 16777216 bytes"), std::string::npos);
}

TEST_F(ObjHostileInput, AnObjFileThatIsAFifoOrADeviceIsNotReadable)
{
    const auto fifo = dir / "pipe.obj";
    ASSERT_EQ(::mkfifo(fifo.string().c_str(), 0600), 0);
    // Neither path has a usable size or end: the FIFO has no writer and the device delivers zeros
    // without limit. Both must be refused before any content is read.
    for (const StringW& path : {Wide(fifo), StringW(StringA("/dev/zero"))}) {
        EXPECT_FALSE(converter.Read(geometry, path));
        EXPECT_STREQ(converter.last_error.c_str(), "File not readable");
    }
}

TEST_F(ObjHostileInput, LongLibraryLinesAreSkipped)
{
    // The ambient line has 70003 characters, above the limit of 65536. Kd stands before it and Ns
    // after it, so the two values show that skipping the line loses neither what was read nor what
    // follows.
    Write("lib.mtl", "newmtl m\nKd 0.25 0.5 1\nKa " + std::string(70000, '1') + "\nNs 5\n");
    ASSERT_TRUE(ReadText("mtllib lib.mtl\n" + triangle));
    ASSERT_EQ(geometry.materials.Count(), 1u);
    EXPECT_FLOAT_EQ(geometry.materials[0].info.diffuse[2], 1.0f);
    EXPECT_FLOAT_EQ(geometry.materials[0].info.shininess, 1.0f / 2.0f);
    EXPECT_FLOAT_EQ(geometry.materials[0].info.ambient[0], 0.2f) << "the long ambient line was skipped";
    EXPECT_NE(LogText().find("Warning: line longer than 65536 characters skipped"), std::string::npos);
}

/// Throws the given failure when the reader reports that it parses.
template <class Failure> class ThrowingCallback : public Recorder {
public:
    // The failure is held by value under its own type, so the throw below raises exactly a
    // bad_alloc or a runtime_error and Read can tell them apart.
    explicit ThrowingCallback(Failure failure) : failure(failure) {}
    void ReportMessage(const StringA& text) override
    {
        // The exception starts inside Read, from a callback it makes itself, and so passes through
        // the reader's own frames. Messages are not recorded here, unlike in Recorder.
        if (std::string(text.c_str()) == "Parsing")
            throw failure;
    }
    Failure failure;
};

TEST_F(ObjHostileInput, NoExceptionLeavesRead)
{
    ThrowingCallback<std::bad_alloc> outOfMemory{std::bad_alloc()};
    // The converter holds the address of a local object, so the callback must be set back to the
    // recorder before the converter is used beyond this test's locals.
    converter.callback = &outOfMemory;
    EXPECT_FALSE(ReadText(triangle));
    EXPECT_STREQ(converter.last_error.c_str(), "Out of memory");
    EXPECT_TRUE(converter.positions.IsEmpty()) << "the failed read's state is gone";

    ThrowingCallback<std::runtime_error> other{std::runtime_error("boom")};
    converter.callback = &other;
    EXPECT_FALSE(ReadText(triangle));
    EXPECT_STREQ(converter.last_error.c_str(), "Read failed (boom)");

    converter.callback = &recorder;
    EXPECT_TRUE(ReadText(triangle)) << "the converter reads again afterwards";
}

TEST_F(ObjHostileInput, NonFiniteCoordinatesAreMalformedNumbers)
{
    // Through the relocation one NaN or infinity turned every vertex of its group into NaN.
    for (const char* bad : {"nan", "inf", "-inf", "1e39", "NaN"}) {
        // The bad word is the z of the third position, the z of the normal and the first texture
        // coordinate, so all three record kinds are covered. 1e39 is a plain number as a double
        // but lies above the largest float, about 3.4e38, and would become infinity when narrowed.
        const std::string text = std::string("v 0 0 0\nv 2 0 0\nv 0 2 ") + bad + "\nvn 0 0 " + bad + "\nvt " + bad +
                                 " 1\ng a\nf 1/1/1 2/1/1 3/1/1\n";
        ASSERT_TRUE(ReadText(text)) << bad;
        ASSERT_EQ(geometry.materials.Count(), 1u) << bad;
        const auto& ro = geometry.materials[0].render_objects[0];
        ASSERT_FALSE(ro.vertices.IsEmpty());
        for (std::uint64_t i = 0; i < ro.vertices.Count(); ++i)
            EXPECT_TRUE(std::isfinite(ro.vertices[i])) << bad << " float " << i;
        // Elements 12 to 14 are the translation of the local matrix, which holds the centre the
        // vertices were moved by. With x from 0 to 2 the centre is 1.
        for (int k = 12; k < 15; ++k)
            EXPECT_TRUE(std::isfinite(geometry.sub_geometries[0].local[k])) << bad;
        EXPECT_DOUBLE_EQ(geometry.sub_geometries[0].local[12], 1.0) << bad << ": the bad z is 0, the box 2 x 2 x 0";
    }
}

TEST_F(ObjHostileInput, CoordinatesOutToTheLargestFloatsKeepAFiniteCentre)
{
    // 3e38 and 3.2e38 both fit a float, but their sum, 6.2e38, does not. A centre computed as a
    // float sum and then halved would be infinite, although the result, 3.1e38, fits.
    ASSERT_TRUE(ReadText("v 3e38 3e38 0\nv 3.2e38 3e38 0\nv 3e38 3.2e38 0\ng a\nf 1 2 3\n"));
    for (int k = 12; k < 15; ++k)
        EXPECT_TRUE(std::isfinite(geometry.sub_geometries[0].local[k])) << k;
    const auto& ro = geometry.materials[0].render_objects[0];
    for (std::uint64_t i = 0; i < ro.vertices.Count(); ++i) {
        // Without texture coordinates a vertex takes six floats, position first and normal after
        // it, so remainders 0 to 2 are x, y and z.
        if (i % 6 < 3) { // the positions; a normal of such a face is past the floats anyway
            EXPECT_TRUE(std::isfinite(ro.vertices[i])) << i;
        }
    }
}

TEST_F(ObjHostileInput, CraftedPictureNamedAsATextureIsRefusedAndTheReadGoesOn)
{
    // The bitmap whose width x height x 3 wraps past 2^64 (tests/data/image) once killed the converter.
    std::filesystem::copy_file(std::string(QV_TEST_DATA_PATH) + "/image/bmp_size_wraps.bmp", dir / "crafted.bmp");
    Write("lib.mtl", "newmtl m\nmap_Kd crafted.bmp\n");
    ASSERT_TRUE(ReadText("mtllib lib.mtl\n" + triangle)) << converter.last_error.c_str();
    EXPECT_TRUE(recorder.HasPrefix("Warning: Unable to load '")) << "the picture is refused with a message";
    // The size text stands somewhere inside a message, which neither Has nor HasPrefix can find,
    // so the messages are searched one by one.
    bool named = false;
    for (const auto& m : recorder.messages)
        named = named || m.find("Image too large (4294901763 x 1431677610 x 3)") != std::string::npos;
    EXPECT_TRUE(named);
    ASSERT_EQ(geometry.materials.Count(), 1u);
    // The material itself is kept; just the refused picture adds no layer.
    EXPECT_TRUE(geometry.materials[0].info.layers.IsEmpty());
}

TEST_F(ObjHostileInput, RunsOfBlanksAndTabsSeparateLibraryWords)
{
    SaveBmp("tex.bmp", Image(2, 2, 3, 5));
    // The -s option has three numbers with uneven blanks between them, and the file name must
    // still be found after them. Both map statements name the same picture, yet they count as two
    // layers.
    Write("lib.mtl", "newmtl\t m\nKd  0.5\t0.25   1\nNs\t\t5\nmap_Kd\t -s 2  2 1\ttex.bmp\nbump\ttex.bmp\n");
    ASSERT_TRUE(ReadText("mtllib\t lib.mtl \nv 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nusemtl\tm\nf 1 2 3\n"));
    ASSERT_EQ(geometry.materials.Count(), 1u);
    const auto& info = geometry.materials[0].info;
    EXPECT_STREQ(geometry.materials[0].name.c_str(), "m");
    EXPECT_FLOAT_EQ(info.diffuse[0], 0.5f);
    EXPECT_FLOAT_EQ(info.diffuse[1], 0.25f);
    EXPECT_FLOAT_EQ(info.diffuse[2], 1.0f);
    EXPECT_FLOAT_EQ(info.shininess, 1.0f / 2.0f);
    EXPECT_EQ(info.layers.Count(), 2u) << "colour and bump map both found";
}

} // namespace
