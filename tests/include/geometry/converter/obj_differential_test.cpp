// obj_differential_test.cpp - the OBJ reader and writer against an independent reader,
// tinyobjloader (Debian libtinyobjloader-dev): hand-built files in the layouts other tools write
// parse into the same records and faces here as there, and every file the project's writer
// writes is read there without a complaint, with the faces and records it holds.
#include <gtest/gtest.h>

#include <tiny_obj_loader.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "tests/include/geometry/converter/obj_fixture.h"

namespace {

using ObjTest::ObjFixture;

/// One face corner as both readers give it: 1-based references, 0 for none.
using Corner = std::array<int, 3>; // position, texture coordinate, normal

// Both readers are reduced to this form so that one comparison serves them. The counts are in
// records, not floats, while coordinates holds three floats per position. Faces carry neither
// group nor material, so their order alone has to agree between the readers.
struct Records {
    std::size_t positions = 0, normals = 0, texcoords = 0;
    std::vector<float> coordinates;         ///< the positions' floats in order
    std::vector<std::vector<Corner>> faces; ///< every face of every group, in group order
};

/// What the converter's first pass parses from the text, line by line.
Records ParseHere(Converter::ObjConverter& c, const std::string& text)
{
    // One converter serves all cases of a test, so the previous text's state has to go first;
    // otherwise its positions and groups would be counted again.
    c.ResetParseState();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline cuts at the line feed and leaves the carriage return of a CR LF file at the end
        // of the line, where it would reach the parser as part of the last word.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<char> buffer(line.begin(), line.end());
        // The parser gets a writable copy with a closing zero, and its end pointer addresses that
        // zero. An empty line therefore still has a buffer of one byte to point into.
        buffer.push_back(0);
        c.parseObjLine(buffer.data(), buffer.data() + line.size());
    }
    // The parse state is read directly because nothing has cleared it yet; a complete Read empties
    // it before it returns.
    Records r;
    r.positions = c.positions.Count();
    r.normals = c.normals.Count();
    r.texcoords = c.texcoords.Count();
    for (const auto& p : c.positions)
        r.coordinates.insert(r.coordinates.end(), {p.x, p.y, p.z});
    for (const Converter::ObjFaceGroup* g : c.groups)
        for (const Converter::TObjFace& f : g->faces) {
            std::vector<Corner> corners;
            // A zero position reference ends the face: v = {1, 2, 3, 0} gives three corners, a
            // quad four. Zero in t or n just says that the corner has no such reference and is
            // kept as it is.
            for (unsigned k = 0; k < 4 && f.v[k]; ++k)
                corners.push_back({static_cast<int>(f.v[k]), static_cast<int>(f.t[k]), static_cast<int>(f.n[k])});
            r.faces.push_back(corners);
        }
    return r;
}

/// What tinyobjloader reads from the text (no triangulation), with its warnings and errors.
Records ParseThere(const std::string& text, std::string& complaints, const std::string& libraryFolder = "")
{
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    std::istringstream in(text);
    // The folder is put before the library's name, so callers pass it with a slash at the end.
    tinyobj::MaterialFileReader libraries(libraryFolder);
    // The last argument turns triangulation off; with it on, a quad would arrive as two triangles
    // and no longer match the faces of ParseHere. With an empty folder no material reader is
    // passed, so no library is looked up.
    const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in,
                                     libraryFolder.empty() ? nullptr : &libraries, false);
    // Warnings and errors go into one string so that a test can ask for an empty one. The prefix
    // makes a failure visible even if the library gives no text for it.
    complaints = (ok ? "" : "failed: ") + warn + err;
    Records r;
    // The library keeps flat float arrays, so sizes are divided by the floats per record: three
    // for positions and normals, two for texture coordinates.
    r.positions = attrib.vertices.size() / 3;
    r.normals = attrib.normals.size() / 3;
    r.texcoords = attrib.texcoords.size() / 2;
    r.coordinates = attrib.vertices;
    for (const tinyobj::shape_t& s : shapes) {
        // The corners of a shape lie in one flat list, and num_face_vertices tells how many belong
        // to each face. With counts 3 and 4 the first face takes indices 0 to 2 and the second 3
        // to 6, so the position runs on across faces and restarts with the next shape.
        std::size_t at = 0;
        for (const unsigned char n : s.mesh.num_face_vertices) {
            std::vector<Corner> corners;
            for (unsigned k = 0; k < n; ++k, ++at) {
                const tinyobj::index_t& i = s.mesh.indices[at];
                // The library counts from 0 and gives -1 for a missing reference; adding 1 turns
                // both into this test's form, 1-based with 0 for none.
                corners.push_back({i.vertex_index + 1, i.texcoord_index + 1, i.normal_index + 1});
            }
            r.faces.push_back(corners);
        }
    }
    return r;
}

void ExpectSame(const Records& here, const Records& there, const std::string& what)
{
    EXPECT_EQ(here.positions, there.positions) << what;
    EXPECT_EQ(here.normals, there.normals) << what;
    EXPECT_EQ(here.texcoords, there.texcoords) << what;
    EXPECT_EQ(here.faces, there.faces) << what;
    // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves this helper
    // but not the calling test, which goes on with its next case.
    ASSERT_EQ(here.coordinates.size(), there.coordinates.size()) << what;
    // EXPECT_FLOAT_EQ allows a few units in the last place, since two number parsers may round the
    // same decimal text differently.
    for (std::size_t i = 0; i < here.coordinates.size(); ++i)
        EXPECT_FLOAT_EQ(here.coordinates[i], there.coordinates[i]) << what << " float " << i;
}

class ObjDifferential : public ObjFixture {};

// Five positions, three texture coordinates and two normals. The cases' references depend on these
// counts, the negative ones above all, so a record added here changes what they point to.
const std::string records = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.25 -1.5e-3\n"
                            "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 1 0\n";

TEST_F(ObjDifferential, HandBuiltLayoutsParseAsInTinyobjloader)
{
    // Negative references count back from the latest record: with 5 positions, 3 texture
    // coordinates and 2 normals, -5/-3/-2 is 1/1/1 and -3/-1/-1 is 3/3/2. In the case with tabs a
    // sixth position follows the first face, and the second face refers to it.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"the project's own layout", records + "g a\nf 1/1/1 2/2/1 3/3/1\nf 1//2 3//2 4//2 5//2\n"},
        {"two blanks after f, as assimp writes", records + "g a\nf  1//1 2//1 3//1\nf  1//1 3//1 4//1 5//1\n"},
        {"tabs and runs of blanks", records + "g\ta\nf\t1/1\t 2/2   3/3\t\nv \t2\t 3  4\nf 1 2 6\n"},
        {"negative references", records + "g a\nf -5/-3/-2 -4/-2/-2 -3/-1/-1\n"},
        {"positions only, two groups, CR LF", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nv 1 1 1\r\ng a\r\nf 1 2 3\r\ng b\r\nf 2 3 4\r\n"},
        {"comments, smoothing and objects", "# made by hand\no thing\n" + records + "g a\ns 1\nf 1 2 3\ns off\nf 2 3 4\n"},
    };
    for (const auto& c : cases) {
        std::string complaints;
        const Records there = ParseThere(c.text, complaints);
        EXPECT_EQ(complaints, "") << c.what;
        ExpectSame(ParseHere(converter, c.text), there, c.what);
    }
}

std::string FileText(const std::filesystem::path& path)
{
    // Binary mode keeps the line ends as written. A file that does not open gives an empty string,
    // which the face count at the end of the writer test would show.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ObjDifferential, FilesTheWriterWritesReadInTinyobjloaderAsHere)
{
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"triangles and a quad without texture coordinates", records + "g a\nf 1//1 2//1 3//1\nf 1//2 3//2 4//2 5//2\n"},
        {"textured faces", "mtllib lib.mtl\n" + records + "g a\nusemtl t\nf 1/1/1 2/2/1 3/3/1\nf 1/1 3/3 4/2\n"},
        {"normals generated, two groups", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\ng a\nf 1 2 3\ng b\nf 2 3 4\nf 4 3 2 1\n"},
    };
    // The picture and the library have to be in the folder before the loop, because the textured
    // case names lib.mtl, which in turn names tex.bmp.
    SaveBmp("tex.bmp", Image(2, 2, 3, 9));
    Write("lib.mtl", "newmtl t\nKd 1 1 1\nmap_Kd tex.bmp\n");
    for (const auto& c : cases) {
        // A new geometry for each case keeps the face count below free of faces from the case
        // before.
        Zarn::GeometryA<Zarn::StdDef> source;
        ASSERT_TRUE(converter.Read(source, Wide(Write("in.obj", c.text)))) << c.what;
        // The path has no extension; the OBJ text is then found as out.obj in the same folder.
        ASSERT_TRUE(converter.Write(source, Wide(dir / "out"))) << c.what << ": " << converter.last_error.c_str();
        const std::string written = FileText(dir / "out.obj");
        std::string complaints;
        // With the folder given, tinyobjloader also opens the library that the written file names,
        // so a missing library would turn up among the complaints.
        const Records there = ParseThere(written, complaints, dir.string() + "/");
        EXPECT_EQ(complaints, "") << c.what << "\n" << written;
        ExpectSame(ParseHere(converter, written), there, c.what);
        // The expected count comes from the geometry, independent of both parsers. A quad counts
        // once, which fits ParseThere because it leaves quads whole.
        std::uint64_t faces = 0;
        for (const auto& m : source.materials)
            for (const auto& ro : m.render_objects)
                faces += ro.triangle_count + ro.quad_count;
        EXPECT_EQ(there.faces.size(), faces) << c.what;
        // References are 1-based here, so 0 would mean a corner without a normal. The last case
        // has no vn records and the textured case has a face without normal references, so their
        // normals have to come from the converter.
        for (const auto& face : there.faces)
            for (const Corner& corner : face)
                EXPECT_GT(corner[2], 0) << c.what << ": every written corner has its normal";
    }
}

} // namespace
