// obj_reader_test.cpp - OBJ statements into the parse state (vertices, faces, polygons, groups,
// smoothing, materials) and the entry of Read (folders, empty and missing files).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/include/geometry/converter/obj_fixture.h"

namespace {

using ObjTest::ObjFixture;

/// Feeds the lines of text to the parser of a reset converter, as Read's line loop does.
void Parse(Converter::ObjConverter& c, const std::string& text)
{
    // Several cases share one converter, and references are relative to the records read so far,
    // so leftovers would change what a face like -3 -2 -1 points to.
    c.ResetParseState();
    std::string buffer = text;
    std::size_t pos = 0;
    while (pos < buffer.size()) {
        std::size_t q = buffer.find('\n', pos);
        // The last line may lack its break and then runs to the end of the text. A break at the
        // very end adds no empty line: for "g\n" pos becomes 2, the size, and the loop stops.
        if (q == std::string::npos)
            q = buffer.size();
        std::vector<char> line(buffer.begin() + static_cast<long>(pos), buffer.begin() + static_cast<long>(q));
        line.push_back(0);
        // The end pointer addresses the closing zero, hence size minus one. Lines are cut at the
        // line feed alone, so a carriage return in the text would stay in the line.
        c.parseObjLine(line.data(), line.data() + line.size() - 1);
        pos = q + 1;
    }
}

// Gives the position references of all faces in group order, with 0 in the fourth place for a
// triangle. Texture and normal references are left out, so tests that need them look at the faces
// directly.
std::vector<std::array<std::uint32_t, 4>> Faces(const Converter::ObjConverter& c)
{
    std::vector<std::array<std::uint32_t, 4>> out;
    for (const Converter::ObjFaceGroup* g : c.groups)
        for (const Converter::TObjFace& f : g->faces)
            out.push_back({f.v[0], f.v[1], f.v[2], f.v[3]});
    return out;
}

using Face = std::array<std::uint32_t, 4>;

class ObjStatements : public ObjFixture {};

TEST_F(ObjStatements, VertexRecords)
{
    // Four of the statements add a position: a missing z becomes 0, a fourth number is dropped and
    // a tab separates like a blank. The unknown keyword vx must not pass for a v.
    Parse(converter, "v 1 2\nv 1  2 3\nv 1\nv 1 2 3 4\nvt 0.5\nvn 0 0 1\nv\t1 2 3\nvx 1 2 3");
    ASSERT_EQ(converter.positions.Count(), 4u) << "\"v 1\" has three characters and adds nothing";
    // Runs of blanks and tabs separate, after the keyword too.
    const float expected[4][3] = {{1, 2, 0}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(converter.positions[i].x, expected[i][0]) << i;
        EXPECT_EQ(converter.positions[i].y, expected[i][1]) << i;
        EXPECT_EQ(converter.positions[i].z, expected[i][2]) << i;
    }
    // The single number of the vt statement is the x, and the missing y becomes 0.
    ASSERT_EQ(converter.texcoords.Count(), 1u);
    EXPECT_EQ(converter.texcoords[0].x, 0.5f);
    EXPECT_EQ(converter.texcoords[0].y, 0.0f);
    ASSERT_EQ(converter.normals.Count(), 1u);
    EXPECT_EQ(converter.normals[0].z, 1.0f);
}

struct FaceCase {
    const char* name;
    std::string text;
    std::vector<Face> faces;
    // Null means that messages are not checked for the case, not that there must be none.
    const char* message; ///< a report the case must give, or null
};

TEST_F(ObjStatements, FacesTable)
{
    // The fifth point lies above the middle of the top edge, so the order 1 2 3 5 4 walks round a
    // convex house shape.
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\n";
    // The points are listed in drawing order of a five-pointed star, so the outline crosses itself
    // and cannot be cut into triangles the regular way.
    const std::string pentagram = "v 0 1 0\nv -0.59 -0.81 0\nv 0.95 0.31 0\nv -0.95 0.31 0\nv 0.59 -0.81 0\n";
    // Neighbouring equal corners merge: 1 2 2 3 becomes a triangle, and 1 1 1 leaves a single
    // segment and is broken. A last corner equal to the first stays, so 1 2 3 1 remains a quad.
    // One invalid corner drops its whole face, but the next face is still read. For the convex
    // pentagon, corners 2 and 5 are cut off and 1 3 4 is left; the pentagram falls back to
    // triangles that all start at corner 1. The order of the triangles is checked too.
    const FaceCase cases[] = {
        {"negative references", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf -3 -2 -1\n", {{1, 2, 3, 0}}, nullptr},
        {"repeated corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 2 3\n", {{1, 2, 3, 0}}, nullptr},
        {"quad closing on its first corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 3 1\n", {{1, 2, 3, 1}}, nullptr},
        {"broken face", "v 0 0 0\ng a\nf 1 1 1\n", {}, "broken face encountered (1 segment(s) defined)"},
        {"face before any group", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng a\n", {}, nullptr},
        {"indented and commented faces", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\n f 1 2 3\n# f 1 2 3\n", {}, nullptr},
        {"corner beyond the list", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 4\nf 1 2 3\n", {{1, 2, 3, 0}},
         "Warning: face dropped, corner without a valid vertex reference"},
        {"literal zero and a bad token", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 0 1 2\nf 1 x 3\n", {},
         "Warning: face dropped, corner without a valid vertex reference"},
        {"runs of blanks and tabs separate corners", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1  2 3\nf\t1\t2 \t 3\t\n",
         {{1, 2, 3, 0}, {1, 2, 3, 0}}, nullptr},
        {"two blanks after the keyword, as assimp writes", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\ng a\nf  1//1 2//1 3//1\n",
         {{1, 2, 3, 0}}, nullptr},
        {"trailing blank", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 3 \n", {{1, 2, 3, 0}}, nullptr},
        {"convex pentagon", square + "g a\nf 1 2 3 5 4\n", {{1, 2, 3, 0}, {3, 5, 4, 0}, {1, 3, 4, 0}}, nullptr},
        {"pentagram as a fan", pentagram + "g a\nf 1 2 3 4 5\n", {{1, 2, 3, 0}, {1, 3, 4, 0}, {1, 4, 5, 0}}, nullptr},
    };
    for (const FaceCase& c : cases) {
        // The recorder keeps collecting across cases; without this a warning from an earlier case
        // could satisfy a later one.
        recorder.messages.clear();
        Parse(converter, c.text);
        EXPECT_EQ(Faces(converter), c.faces) << c.name;
        if (c.message) {
            EXPECT_TRUE(recorder.Has(c.message)) << c.name;
        }
    }
    // This is checked after the loop because LogText closes the log, and messages of later cases
    // would no longer reach it.
    EXPECT_NE(LogText().find("Warning: Triangulation failed for: (n("), std::string::npos) << "the pentagram's fan is logged";
}

TEST_F(ObjStatements, FacesKeepTheirReferencesSmoothingAndMaterial)
{
    // The corners mix the reference forms: 1/1/1 has all three, 2//1 has no texture coordinate and
    // gives 0 there, and 3/-1 takes the last of two texture coordinates, number 2, and has no
    // normal.
    Parse(converter, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\ng a\ns 3\nf 1/1/1 2//1 3/-1\n");
    ASSERT_EQ(converter.groups.Count(), 1u);
    const Converter::TObjFace& f = converter.groups[0]->faces[0];
    EXPECT_EQ(f.t[0], 1u);
    EXPECT_EQ(f.t[1], 0u);
    EXPECT_EQ(f.t[2], 2u);
    EXPECT_EQ(f.n[0], 1u);
    EXPECT_EQ(f.n[2], 0u);
    // The face holds a running number, not the one in the file: 3 is the first smoothing group
    // met, so it becomes 1.
    EXPECT_EQ(f.smoothing, 1u);
    ASSERT_NE(f.material, nullptr);
    EXPECT_STREQ(f.material->name.c_str(), "nil") << "faces without any usemtl get the material nil";
    EXPECT_EQ(converter.material_by_name.Count(), 0u) << "nil is not found by name";
}

TEST_F(ObjStatements, GroupNames)
{
    // Six statements make five groups, since the second "g a b" continues the first. The key is
    // the text after the keyword, so "a b ", "a<tab>b" and "a_b" are new keys although all turn
    // into a_b; a name already taken gets a further 0 until it is free.
    Parse(converter, "g\ng a b\ng  a b \ng a b\ng a\tb\ng a_b");
    std::vector<std::string> names;
    for (const auto* g : converter.groups)
        names.emplace_back(g->name.c_str());
    // The blanks after the keyword are no part of the key; a run of blanks or tabs inside the
    // name is one "_"; a trailing blank still makes another key.
    EXPECT_EQ(names, (std::vector<std::string>{"unnamend", "a_b", "a_b0", "a_b00", "a_b000"}));
    EXPECT_STREQ(converter.current_group->name.c_str(), "a_b000");
    const std::string log = LogText();
    EXPECT_NE(log.find("continuing existing group 'a_b'"), std::string::npos);
    EXPECT_NE(log.find("starting new group 'unnamend'"), std::string::npos);
}

TEST_F(ObjStatements, SmoothingGroups)
{
    // Numbers are given in order of first use: 4 becomes 1, 9 becomes 2, and the second 4 is 1
    // again. "s off" leaves the current number, so the third face has 2, while "s 0" gives 0. As
    // an unsigned 32-bit value -1 equals 4294967295, so both share number 3.
    Parse(converter, "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\ns 4\nf 1 2 3\ns 9\nf 1 2 3\ns off\nf 1 2 3\ns 4\nf 1 2 3\ns 0\nf 1 2 3\n"
                     "s 4294967295\nf 1 2 3\ns -1\nf 1 2 3");
    std::vector<std::uint32_t> smoothing;
    for (const auto& f : converter.groups[0]->faces)
        smoothing.push_back(f.smoothing);
    EXPECT_EQ(smoothing, (std::vector<std::uint32_t>{1, 2, 2, 1, 0, 3, 3}));
    // The numbers in use run from 0 to 3, so the count includes the 0 of faces without smoothing.
    EXPECT_EQ(converter.smoothing_count, 4u);
}

TEST_F(ObjStatements, UseMaterial)
{
    Write("lib.mtl", "newmtl red\nnewmtl  blue\n");
    // Parse goes past Read, which would otherwise set the folder, so it is set by hand; the
    // library name is looked up relative to it.
    converter.folder.SetPath(Wide(dir));
    Parse(converter, "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nusemtl red\nf 1 2 3\nusemtl green\nf 1 2 3\n"
                     "usemtl  blue\nf 1 2 3\nusemtl blue\nf 1 2 3\nmtllib missing.mtl\n");
    std::vector<std::string> used;
    for (const auto& f : converter.groups[0]->faces)
        used.emplace_back(f.material->name.c_str());
    // The unknown green leaves the material in use as it was, so the second face stays red. The
    // missing library at the end changes nothing about the faces already read.
    EXPECT_EQ(used, (std::vector<std::string>{"red", "red", "blue", "blue"})) << "blanks after a keyword separate";
    EXPECT_NE(LogText().find("unable to find material 'green'"), std::string::npos);
}

// ---------------------------------------------------------------- entry of Read

TEST_F(ObjFixture, ReadRefusesWhatItCannotRead)
{
    Write("empty.obj", "");
    EXPECT_FALSE(converter.Read(geometry, Wide(dir / "empty.obj")));
    EXPECT_STREQ(converter.last_error.c_str(), "File not readable");
    // The error text is cleared because the next case expects the same words; without this the old
    // text would pass the check even if Read set none.
    converter.last_error = "";
    EXPECT_FALSE(converter.Read(geometry, Wide(dir / "missing.obj")));
    EXPECT_STREQ(converter.last_error.c_str(), "File not readable");
    // Here the folder itself is missing, so Read stops at an earlier step and reports that instead
    // of an unreadable file.
    EXPECT_FALSE(converter.Read(geometry, Wide(dir / "no_folder" / "x.obj")));
    EXPECT_STREQ(converter.last_error.c_str(), "Unable to move to file folder");
    EXPECT_FALSE(converter.Read(geometry, Wide(dir)));
    // This stands after all the failed reads, so it covers them together.
    EXPECT_EQ(geometry.sub_geometries.Count(), 0u) << "the geometry is untouched";
}

TEST_F(ObjFixture, LastLineWithoutBreakAndEveryLineEnding)
{
    // The text mixes CR LF, a lone CR, a lone LF, an empty line and a last line without a break.
    // The face needs all three vertices, so one lost line end would cost the triangle checked
    // below.
    ASSERT_TRUE(ReadText("v 0 0 0\r\nv 1 0 0\rv 0 1 0\n\ng a\r\nf 1 2 3"));
    ASSERT_EQ(geometry.sub_geometries.Count(), 1u);
    ASSERT_EQ(geometry.materials.Count(), 1u);
    EXPECT_EQ(geometry.materials[0].render_objects[0].triangle_count, 1u);
    EXPECT_TRUE(recorder.Has("Done"));
    EXPECT_EQ(converter.positions.Count(), 0u) << "the parse state is emptied after the read";
    EXPECT_EQ(converter.groups.Count(), 0u);
    // Read does not clear last_error when it succeeds, so the return value, not the text, tells
    // whether a read failed.
    converter.last_error = "kept";
    // A group without faces is a valid file but gives no sub-geometry. The count of 0 below also
    // shows that the result of the read before was replaced.
    ASSERT_TRUE(ReadText("g a\n"));
    EXPECT_STREQ(converter.last_error.c_str(), "kept") << "a successful read leaves the error text";
    EXPECT_EQ(geometry.sub_geometries.Count(), 0u);
}

/// The reader reads the file through a window of a few hundred kilobytes: lines that straddle its
/// edge, at every shift of the first line, and a line longer than the window are read whole.
TEST_F(ObjFixture, LinesAcrossTheReadWindowAreReadWhole)
{
    constexpr int count = 30000; // some 800 KB of vertex lines: several windows
    const std::string longName(300000, 'x');
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        // The comment line grows by one blank per round and moves all later bytes by one, so the
        // window edges meet the lines at other characters each time.
        std::string text = "#" + std::string(static_cast<std::size_t>(shift), ' ') + "\r\n";
        // Vertex i is (i, i + 0.5, -i), so a split or lost line shows up as a wrong value at a
        // known index. Values of this size with a half are exact in a float, which is why the
        // comparison below can use plain inequality.
        for (int i = 0; i < count; ++i)
            text += "v " + std::to_string(i) + " " + std::to_string(i) + ".5 -" + std::to_string(i) + "\r\n";
        text += "g " + longName + "\r\n";
        // The faces take the vertices in threes without sharing any, 10000 triangles in all, so
        // each of the 30000 vertices is used once and the vertex field keeps their number and
        // order.
        for (int i = 0; i < count; i += 3)
            text += "f " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 3) + "\r\n";
        // With relocation on, the positions would be moved relative to their centre and no longer
        // equal the numbers in the file.
        converter.relocate = false;
        ASSERT_TRUE(ReadText(text));
        ASSERT_EQ(geometry.sub_geometries.Count(), 1u);
        EXPECT_EQ(std::string(geometry.sub_geometries[0].name.c_str()), longName);
        const auto& vertices = geometry.sub_geometries[0].hull[0].vertex_field;
        ASSERT_EQ(vertices.Count(), static_cast<std::uint64_t>(count));
        // Mismatches are counted and checked once, so a shifted read gives one failure instead of
        // thousands.
        int wrong = 0;
        for (int i = 0; i < count; ++i) {
            const auto& p = vertices[static_cast<std::uint64_t>(i)].position;
            wrong += p.x != float(i) || p.y != float(i) + 0.5f || p.z != -float(i);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(geometry.materials[0].render_objects[0].triangle_count, static_cast<std::uint32_t>(count / 3));
    }
}

} // namespace
