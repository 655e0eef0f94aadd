// obj_writer_test.cpp - the OBJ and MTL writer: the worked example byte for byte, file names and
// failures, merging and order of the vertex lists, groups and materials, render objects that are
// skipped (unlinked, bad indices or vertex arrays), layouts without normals, and the face check.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "include/except/exception.h"
#include "tests/include/geometry/converter/writer_fixture.h"

namespace {

using ObjTest::V;
using ObjTest::WriterFixture;
using Texts = std::vector<std::string>;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ObjWriter : public WriterFixture {};

TEST_F(ObjWriter, WorkedExampleByteForByte)
{
    Subs({"hull"});
    Materials({"grey"});
    AddObject(0, &Sub(0), Triangle(), {0, 1, 2});
    ASSERT_TRUE(WriteTo("model")) << converter.last_error.c_str();
    const std::string obj = Path("model.obj");
    // The header of the library names the OBJ file, not the library itself. Lines end in CR LF,
    // and an empty line closes each material.
    EXPECT_EQ(Bytes("model.mtl"), "# Material library generated for " + obj +
                                      "\r\n#\r\nnewmtl grey\r\nKa 0.20000001 0.20000001 0.20000001\r\n"
                                      "Kd 0.8 0.8 0.8\r\nKs 0 0 0\r\nNs 5\r\n\r\n");
    // Vertex lines are sorted by x, then y, then z, so the face does not read 1 2 3: its second
    // corner (1, 0, 0) is written as the third line, which gives 1, 3, 2. The empty part between
    // the slashes stands for the absent texture coordinate.
    EXPECT_EQ(Bytes("model.obj"), "# Object generated for " + obj +
                                      "\r\n#\r\nmtllib ./model.mtl\r\ng\r\nv 0 0 0\r\nv 0 1 0\r\nv 1 0 0\r\nvn 0 0 1\r\n"
                                      "# Mapped 3 vertices, 1 normals, and 0 texcoords\r\n#\r\ng hull\r\n"
                                      "usemtl grey\r\nf 1//1 3//1 2//1\r\n");
    EXPECT_EQ(recorder.messages, (Texts{" Exporting materials...", " Mapping vertices",
                                        " Mapped 3 vertices, 1 normals, and 0 texcoords", " Exporting vertices",
                                        " Exporting faces"}));
    EXPECT_EQ(recorder.phasesEnded, 1);
}

TEST_F(ObjWriter, FileNames)
{
    std::filesystem::create_directories(dir / "out");
    // Only a lower-case ".obj" at the end counts as an extension and is replaced; "model.OBJ"
    // keeps its ending and gets another, and "obj" without a dot is a plain name. The mtllib line
    // leaves out the folder, so the pair of files can be moved together.
    const struct {
        const char* fileName;
        const char* obj;
        const char* mtl;
        const char* mtllib;
    } cases[] = {
        {"out/model", "out/model.obj", "out/model.mtl", "mtllib ./model.mtl"},
        {"model.OBJ", "model.OBJ.obj", "model.OBJ.mtl", "mtllib ./model.OBJ.mtl"},
        {"ship.obj", "ship.obj", "ship.mtl", "mtllib ./ship.mtl"},
        {"obj", "obj.obj", "obj.mtl", "mtllib ./obj.mtl"},
    };
    Subs({"hull"});
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteTo(c.fileName)) << c.fileName;
        EXPECT_TRUE(Exists(c.mtl)) << c.fileName;
        ASSERT_TRUE(Exists(c.obj)) << c.fileName;
        // The mtllib statement is the third line, after the two comment lines of the header.
        EXPECT_EQ(Lines(c.obj).at(2), c.mtllib) << c.fileName;
        EXPECT_EQ(Lines(c.obj).at(0), "# Object generated for " + Path(c.obj));
        EXPECT_EQ(Lines(c.mtl).at(0), "# Material library generated for " + Path(c.obj));
    }
}

TEST_F(ObjWriter, UnwritableFolderWritesNothing)
{
    converter.last_error = "earlier";
    ASSERT_FALSE(WriteTo("missing/model"));
    // The library is the first file to be opened, so the error names the .mtl path, and it
    // replaces the text left from before.
    EXPECT_EQ(std::string(converter.last_error.c_str()), "Unable to create out file '" + Path("missing/model.mtl") + "'");
    EXPECT_FALSE(Exists("missing"));
    // The write gives up before its first progress message.
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ObjWriter, ObjFileThatCannotBeCreatedLeavesTheLibrary)
{
    std::filesystem::create_directories(dir / "model.obj"); // a folder where the file would go
    Subs({"hull"});
    Materials({"grey"});
    ASSERT_FALSE(WriteTo("model"));
    EXPECT_EQ(std::string(converter.last_error.c_str()), "Unable to create out file '" + Path("model.obj") + "'");
    // The library is complete by the time the OBJ file is opened, and a failure there does not
    // remove it. A caller that gets false may still find a new .mtl file on disk.
    EXPECT_EQ(Lines("model.mtl").at(2), "newmtl grey");
}

// A file that cannot be created makes Write return false, but a write that fails on an open file
// leaves it as an exception, so callers have to handle both.
TEST_F(ObjWriter, FailedWritesThrowOutOfWrite)
{
    // The full device of Linux can be opened like a file but refuses all data as if the disk had
    // no space left.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no full device";
    Subs({"hull"});
    Materials({"grey"});
    AddObject(0, &Sub(0), Triangle(), {0, 1, 2});
    for (const char* file : {"model.mtl", "model.obj"}) {
        // Both names are cleared for each round, the link of the round before included; remove
        // deletes the link itself and not the device behind it.
        std::filesystem::remove(dir / "model.mtl");
        std::filesystem::remove(dir / "model.obj");
        std::filesystem::create_symlink("/dev/full", dir / file); // every write there fails
        EXPECT_THROW(WriteTo("model"), Except::IO::DriveAccess::DataWriteFault) << file;
        if (std::string(file) == "model.mtl") {
            EXPECT_FALSE(Exists("model.obj")) << "the OBJ file comes after the library";
        }
    }
}

// A successful write does not clear last_error, so the return value tells success from failure and
// the text does not.
TEST_F(ObjWriter, SuccessKeepsTheEarlierError)
{
    converter.last_error = "earlier";
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_EQ(std::string(converter.last_error.c_str()), "earlier");
}

TEST_F(ObjWriter, GeometryWithoutMaterials)
{
    Subs({" hull\t", "hull"});
    // Append hands back the stored element, so the name is set on the child inside the list.
    Sub(0).children.Append(ObjTest::SubGeometry{}).name = "turret";
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_EQ(Lines("model.mtl"), (Texts{"# Material library generated for " + Path("model.obj"), "#"}));
    // Groups are written even when they hold no faces, and two sub-geometries whose trimmed names
    // are both "hull" give two equal g lines.
    EXPECT_EQ(Lines("model.obj"),
              (Texts{"# Object generated for " + Path("model.obj"), "#", "mtllib ./model.mtl", "g",
                     "# Mapped 0 vertices, 0 normals, and 0 texcoords", "#", "g hull", "g turret", "g hull"}))
        << "names trimmed, not made unique, a parent before its children";
}

TEST_F(ObjWriter, MaterialStatements)
{
    Subs({"hull"});
    Materials({"a", "b"});
    auto& a = geometry.materials[0].info;
    // Ka is the stored ambient less 0.1: 0.1 gives 0, 1.1 gives 1.00000002 for lack of float
    // precision, and 0 gives -0.1, as the result is not clamped.
    a.ambient[0] = 0.1f, a.ambient[1] = 1.1f, a.ambient[2] = 0.0f;
    a.diffuse[0] = 0.25f, a.diffuse[1] = 1.0f / 3.0f, a.diffuse[2] = 1.0f;
    a.specular[0] = 0.5f;
    // Ns is ten times the stored shininess, so 0.3 comes out as 3.00000012. Material b is left
    // untouched and shows what the default values turn into.
    a.shininess = 0.3f;
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_EQ(Lines("model.mtl"),
              (Texts{"# Material library generated for " + Path("model.obj"), "#", "newmtl a", "Ka 0 1.00000002 -0.1",
                     "Kd 0.25 0.33333 1", "Ks 0.5 0 0", "Ns 3.00000012", "", "newmtl b",
                     "Ka 0.20000001 0.20000001 0.20000001", "Kd 0.8 0.8 0.8", "Ks 0 0 0", "Ns 5", ""}));
}

TEST_F(ObjWriter, CloseVerticesMergeAcrossRenderObjects)
{
    // This is the distance from 1 to the next larger float, so 1 + apart is the closest x that
    // still differs from 1.
    const float apart = std::ldexp(1.0f, -23);
    Subs({"a", "b"});
    Materials({"m", "n"});
    AddObject(0, &Sub(0), {{1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, {0, 1, 2});
    AddObject(1, &Sub(1), {{1 + apart, 0, apart}, {3, 0, 0}, {1, 2, 0}}, {0, 1, 2});
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_EQ(LinesStarting("model.obj", "v "), (Texts{"v 1 0 0", "v 1 1 0", "v 1 2 0", "v 2 0 0", "v 3 0 0"}))
        << "one line for the two, ascending x, y, z";
    EXPECT_EQ(LinesStarting("model.obj", "f "), (Texts{"f 1//1 4//1 2//1", "f 1//1 5//1 3//1"}));
    EXPECT_TRUE(recorder.Has(" Mapped 5 vertices, 1 normals, and 0 texcoords"));
}

TEST_F(ObjWriter, PositionsAndNormalsGoIntoWorldSpace)
{
    Subs({"hull"});
    Materials({"m"});
    double* w = Sub(0).world; // a quarter turn about z, then a shift by (10, 0, 0)
    for (int i = 0; i < 16; ++i)
        w[i] = 0;
    w[1] = 1, w[4] = -1, w[10] = 1, w[15] = 1, w[12] = 10;
    AddObject(0, &Sub(0), {{1, 0, 0, 1, 0, 0}, {0, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0}}, {0, 1, 2});
    ASSERT_TRUE(WriteTo("model"));
    // Vertex (1, 0, 0) turns to (0, 1, 0) and shifts to (10, 1, 0); (0, 1, 0) turns to (-1, 0, 0)
    // and shifts to (9, 0, 0). Sorting then puts the second one first. The normal (1, 0, 0) only
    // turns, since a shift would make it (10, 1, 0).
    EXPECT_EQ(LinesStarting("model.obj", "v "), (Texts{"v 9 0 0", "v 10 0 1", "v 10 1 0"}));
    EXPECT_EQ(LinesStarting("model.obj", "vn "), (Texts{"vn 0 1 0"})) << "no translation for normals";
}

TEST_F(ObjWriter, QuadsTexturesAndGroups)
{
    Subs({"a", "b"});
    Materials({"m"});
    const std::vector<V> quad = {{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 1, 1}, {0, 1, 0, 0, 0, 1, 0, 1}};
    // The triangle and the quad use the same four vertices. The last two arguments ask for a
    // normal and for one texture coordinate in the vertex layout.
    AddObject(0, &Sub(0), quad, {0, 1, 2}, {0, 1, 2, 3}, 1, 1);
    AddObject(0, &Sub(1), Triangle(5), {2, 1, 0});
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_EQ(LinesStarting("model.obj", "vt "), (Texts{"vt 0 0 0", "vt 0 1 0", "vt 1 0 0", "vt 1 1 0"}));
    const Texts lines = Lines("model.obj");
    const Texts tail(lines.end() - 7, lines.end());
    EXPECT_EQ(tail, (Texts{"g a", "usemtl m", "f 1/1/1 3/3/1 4/4/1", "f 1/1/1 3/3/1 4/4/1 2/2/1", "g b", "usemtl m",
                           "f 6//1 7//1 5//1"}))
        << "a quad keeps its four corners in index order; usemtl in each group of the material";
}

TEST_F(ObjWriter, SecondRenderObjectOnTheSameTargetReplacesTheFaces)
{
    Subs({"a"});
    Materials({"m"});
    AddObject(0, &Sub(0), Triangle(), {0, 1, 2});
    AddObject(0, &Sub(0), Triangle(5), {0, 2, 1});
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_EQ(LinesStarting("model.obj", "v ").size(), 6u) << "the vertices of both stay";
    EXPECT_EQ(LinesStarting("model.obj", "f "), (Texts{"f 4//1 5//1 6//1"}));
}

TEST_F(ObjWriter, SkippedRenderObjectsAndOutsideTargets)
{
    Subs({"a"});
    Materials({"m", "n"});
    // This sub-geometry is not part of the geometry's own tree, so no g line is written for it and
    // its faces have no place to go.
    ObjTest::SubGeometry outside;
    outside.name = "elsewhere";
    // A null target is skipped with a warning that shows the trimmed name.
    AddObject(0, nullptr, Triangle(7), {0, 1, 2}).name = "  loose ";
    AddObject(0, &Sub(0), Triangle(20), {}); // no indices: skipped without a word
    AddObject(0, &outside, Triangle(30), {0, 1, 2});
    AddObject(1, &Sub(0), Triangle(), {0, 1, 2});
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_EQ(recorder.messages,
              (Texts{" Exporting materials...", " Mapping vertices", "Warning: Render object target 'loose' not linked",
                     " Mapping vertices", " Mapped 6 vertices, 1 normals, and 0 texcoords", " Exporting vertices",
                     " Exporting faces"}));
    // Three vertices come from the outside target and three from the last object; the unlinked
    // object and the one without indices add none.
    EXPECT_EQ(LinesStarting("model.obj", "v ").size(), 6u) << "the outside target's vertices are listed";
    EXPECT_EQ(LinesStarting("model.obj", "usemtl"), (Texts{"usemtl n"})) << "its faces are never written";
}

/// Index arrays that do not fit their counts and short vertex arrays were read out of range;
/// such a render object is now skipped with a warning and the write goes on.
TEST_F(ObjWriter, RenderObjectsWithBadArraysAreSkipped)
{
    // With three vertices, index 3 is the first one out of range. The largest 32-bit value becomes
    // 0 when one is added, so a check on index + 1 would let it through. In the third case the
    // count says two triangles, which need six indices, but the array holds three.
    const struct {
        const char* what;
        std::vector<unsigned> triangles;
        std::uint32_t extraTriangles;
        std::uint32_t extraVertices;
        const char* warning;
    } cases[] = {
        {"index at the vertex count", {0, 1, 3}, 0, 0, "Warning: Render object 'a' has invalid indices"},
        {"huge index", {0, 1, 0xFFFFFFFFu}, 0, 0, "Warning: Render object 'a' has invalid indices"},
        {"fewer indices than the counts", {0, 1, 2}, 1, 0, "Warning: Render object 'a' has invalid indices"},
        {"vertex count beyond the array", {0, 1, 2}, 0, 1, "Warning: Render object 'a' has invalid vertices"},
    };
    for (const auto& c : cases) {
        // Each case starts from new lists; a bad object kept from the case before would put its
        // own warning in front of the expected one.
        Subs({"a"});
        Materials({"m"});
        auto& bad = AddObject(0, &Sub(0), Triangle(), c.triangles);
        // Only the counts are raised and the arrays stay as they are, so the two disagree.
        bad.triangle_count += c.extraTriangles;
        bad.vertex_count += c.extraVertices;
        AddObject(0, &Sub(0), Triangle(4), {0, 1, 2});
        recorder.messages.clear();
        ASSERT_TRUE(WriteTo("model")) << c.what;
        EXPECT_EQ(recorder.messages.at(2), c.warning) << c.what;
        EXPECT_EQ(recorder.messages.at(3), " Mapping vertices") << c.what;
        // The bad object leaves no vertex behind, not even its valid ones, so the good object's
        // face numbers start at 1.
        EXPECT_EQ(LinesStarting("model.obj", "v "), (Texts{"v 4 0 0", "v 4 1 0", "v 5 0 0"})) << c.what;
        EXPECT_EQ(LinesStarting("model.obj", "f "), (Texts{"f 1//1 3//1 2//1"})) << c.what;
    }
}

/// A layout without normals was read as if floats 3 to 5 held one: the texture coordinate now
/// comes from where the stride puts it, and the corners carry no normal reference.
TEST_F(ObjWriter, LayoutWithoutNormals)
{
    Subs({"a"});
    Materials({"m"});
    // The three nines stand where a normal would be, and the layout drops them: 3 floats of
    // position and 2 of texture coordinate make a stride of 5. If they were read as data, they
    // would show up in the vn or vt lines.
    auto& ro = AddObject(0, &Sub(0), {{0, 0, 0, 9, 9, 9, 0.25f, 0.5f}, {1, 0, 0, 9, 9, 9, 0.75f, 0.5f}, {0, 1, 0}},
                         {0, 1, 2}, {}, 0, 1);
    ASSERT_EQ(ro.FloatsPerVertex(), 5u);
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_TRUE(LinesStarting("model.obj", "vn").empty());
    EXPECT_EQ(LinesStarting("model.obj", "vt "), (Texts{"vt 0 0 0", "vt 0.25 0.5 0", "vt 0.75 0.5 0"}));
    // The first corner has texture coordinate (0.25, 0.5), which sorts after the (0, 0) of the
    // third corner; that is why it reads 1/2 and the third 2/1.
    EXPECT_EQ(LinesStarting("model.obj", "f "), (Texts{"f 1/2 3/3 2/1"})) << "no empty part after the texture coordinate";
    EXPECT_TRUE(recorder.Has(" Mapped 3 vertices, 0 normals, and 3 texcoords"));
}

TEST_F(ObjWriter, LayoutWithMoreParts)
{
    Subs({"a"});
    Materials({"m"});
    // Bits 0, 1 and 2: normal, three and four more floats before the texture coordinate.
    auto& ro = AddObject(0, &Sub(0), {{0, 0, 0, 0, 1, 0, 0.5f, 1}, {1, 0, 0, 0, 1, 0, 1, 1}, {0, 1, 0, 0, 1, 0, 0, 0}},
                         {0, 1, 2}, {}, 7, 1);
    // 3 for the position, 3 for the normal, 3 and 4 for the extra parts and 2 for the texture
    // coordinate make 15, so the texture coordinate starts at float 13.
    ASSERT_EQ(ro.FloatsPerVertex(), 15u);
    ASSERT_TRUE(WriteTo("model"));
    EXPECT_EQ(LinesStarting("model.obj", "vn "), (Texts{"vn 0 1 0"}));
    EXPECT_EQ(LinesStarting("model.obj", "vt "), (Texts{"vt 0 0 0", "vt 0.5 1 0", "vt 1 1 0"}));
}

TEST_F(ObjWriter, ProgressStaysWithinTheUnitRange)
{
    struct Progress : ObjTest::Recorder {
        void ReportProgress(float f) override { values.push_back(f); }
        std::vector<float> values;
    } progress;
    // The converter keeps a plain pointer to this local object, which is good only until the test
    // body ends.
    converter.callback = &progress;
    Subs({"a", "b"});
    Materials({"m", "n"});
    std::vector<V> many;
    std::vector<unsigned> faces;
    // 300 separate triangles give 900 distinct vertices, enough that one report per vertex would
    // far exceed the limit of 120 checked at the end.
    for (unsigned i = 0; i < 300; ++i) {
        many.push_back({float(i), 0, 0});
        many.push_back({float(i), 1, 0});
        many.push_back({float(i), 0, 1});
        faces.insert(faces.end(), {3 * i, 3 * i + 1, 3 * i + 2});
    }
    AddObject(0, &Sub(0), many, faces);
    AddObject(1, &Sub(1), Triangle(), {0, 1, 2});
    ASSERT_TRUE(WriteTo("model"));
    ASSERT_FALSE(progress.values.empty());
    for (float f : progress.values) {
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }
    // The last report has to be exactly 1, not merely close to it, so a progress bar ends full.
    EXPECT_EQ(progress.values.back(), 1.0f);
    EXPECT_LT(progress.values.size(), 120u) << "about a hundred reports over the vertex walks";
}

// Needs no fixture, as the function only builds a text: the first argument is the expected offset
// and the second the one found.
TEST(ObjWriterText, FaceCountCheckTextWordForWord)
{
    EXPECT_EQ(std::string(Converter::FaceCountError(4, 5).c_str()),
              " Critical exception encountered\n  Outfield should be at offset 4 but is at 5\n"
              "  If the latter is greater then you're lucky to even see this");
}

} // namespace
