// obj_assembly_test.cpp - the geometry a read builds: normals kept or generated per smoothing
// group (compared with the vertex-times-smoothing-index table they replace), sections and render
// objects, shared vertices, relocation, the hull with its check and measure, dropped materials.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/include/geometry/converter/obj_fixture.h"

namespace {

using ObjTest::ObjFixture;
using Vec = std::array<float, 3>;

// Reads whole OBJ texts and inspects the geometry that comes out. Object picks a render object by
// material first and then by its place within that material; Normal reads one vertex's normal from
// the interleaved floats.
class ObjAssembly : public ObjFixture {
protected:
    const Zarn::RenderObjectA<Zarn::StdDef>& Object(std::uint64_t material, std::uint64_t index = 0)
    {
        return geometry.materials[material].render_objects[index];
    }
    // A vertex starts with three position floats, followed by three for the normal; textured
    // objects add two more. The stride must therefore come from the object: vertex 1 has its
    // normal at 9 to 11 when the stride is 6, and at 11 to 13 when it is 8.
    static Vec Normal(const Zarn::RenderObjectA<Zarn::StdDef>& ro, std::uint64_t v)
    {
        const std::uint32_t s = ro.FloatsPerVertex();
        return {ro.vertices[s * v + 3], ro.vertices[s * v + 4], ro.vertices[s * v + 5]};
    }
};

TEST_F(ObjAssembly, UnitNormalsAreKept)
{
    // The triangle's own normal is 0 0 1, so the 0 1 0 found at the second vertex can come from
    // the file alone and not from generation.
    ASSERT_TRUE(ReadText("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\ng a\nf 1//1 2//2 3//3\n"));
    const auto& ro = Object(0);
    ASSERT_EQ(ro.vertex_count, 3u);
    EXPECT_EQ(Normal(ro, 1), (Vec{0, 1, 0}));
    EXPECT_FALSE(recorder.Has("Provided normals are non-existing or not properly generated."));
}

TEST_F(ObjAssembly, ShortOrMissingNormalsAreGenerated)
{
    // The first input has normals of length 0.5, the second none at all, although its faces still
    // refer to them. Both must end in generation instead of a failed read.
    for (const char* normals : {"vn 0 0 0.5\nvn 0 0 0.5\nvn 0 0 0.5\n", ""}) {
        // Without this, the messages of the first round would satisfy the checks of the second.
        recorder.messages.clear();
        ASSERT_TRUE(ReadText(std::string("v 0 0 0\nv 2 0 0\nv 0 2 0\n") + normals + "g a\nf 1//1 2//2 3//3\n"));
        EXPECT_TRUE(recorder.Has("Provided normals are non-existing or not properly generated."));
        EXPECT_TRUE(recorder.Has("Generating normals"));
        // The edges 2 0 0 and 0 2 0 have the cross product 0 0 4, which normalises to exactly 0 0
        // 1, so comparing for equality works.
        const auto& ro = Object(0);
        for (std::uint64_t v = 0; v < 3; ++v)
            EXPECT_EQ(Normal(ro, v), (Vec{0, 0, 1}));
    }
}

/// The normals of every render vertex, computed the way the vertex-times-smoothing table did:
/// one entry per (vertex, smoothing index), the area-weighted sum of its faces, normalised.
TEST_F(ObjAssembly, GeneratedNormalsMatchTheFullTable)
{
    // Two triangles meeting at the edge 1-2; a third face in another group shares vertex 2.
    const std::string body = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\nv 2 2 0\n";
    // In the first case the faces of group a have different smoothing numbers, in the second the
    // same. Group b repeats s 1 in the second case but has no s line in the first, where it goes
    // on with the 2 set before it.
    const struct {
        const char* faces;
        int separateAtShared; ///< 1: the shared corners have different normals
    } cases[] = {
        {"g a\ns 1\nf 1 2 3\ns 2\nf 2 4 3\ng b\nf 2 5 4\n", 1},
        {"g a\ns 1\nf 1 2 3\nf 2 4 3\ng b\ns 1\nf 2 5 4\n", 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ReadText(body + c.faces));
        // The reference: positions and smoothing per face, as written.
        const float p[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 2, 0}};
        // The corners are the file's numbers less one, in the same order, because the order sets
        // the direction of the normal.
        const int faces[3][3] = {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}};
        const int smooth[3] = {1, c.separateAtShared ? 2 : 1, c.separateAtShared ? 2 : 1};
        // The key holds no group, so faces of a and b with the same number are smoothed together.
        // A new entry starts at zero, because the map value-initialises it. In the second case
        // vertex 2 sums 0 0 1, -1 -1 1 and 2 -1 1 to 1 -2 3; in the first its entry for smoothing
        // 2 is 1 -2 2, of length 3.
        std::map<std::pair<int, int>, std::array<double, 3>> table; // (vertex, smoothing) -> sum
        for (int f = 0; f < 3; ++f) {
            const float* a = p[faces[f][0]];
            const float* b = p[faces[f][1]];
            const float* d = p[faces[f][2]];
            const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            // The cross product is left unnormalised: its length is twice the triangle's area,
            // which gives the weighting by area.
            const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i)
                    table[{faces[f][k], smooth[f]}][i] += n[i];
        }
        // Every render vertex's normal is the normalised table entry of its position and group.
        std::size_t checked = 0;
        for (const auto& material : geometry.materials)
            for (const auto& ro : material.render_objects) {
                const bool groupB = std::string(ro.name.c_str()) == "b";
                for (std::uint64_t v = 0; v < ro.vertex_count; ++v) {
                    // Relocation moved the vertices by the box centre and put that offset in
                    // elements 12 to 14 of the matrix. Adding it back recovers the position from
                    // the file, by which the vertex is identified.
                    const double* t = ro.sub_geometry->local + 12;
                    const float pos[3] = {float(ro.vertices[6 * v] + t[0]), float(ro.vertices[6 * v + 1] + t[1]),
                                          float(ro.vertices[6 * v + 2] + t[2])};
                    int vertex = -1;
                    // The five points lie at least 1 apart by this sum of differences, so the
                    // tolerance absorbs rounding without making two of them match.
                    for (int i = 0; i < 5; ++i)
                        if (std::fabs(pos[0] - p[i][0]) + std::fabs(pos[1] - p[i][1]) + std::fabs(pos[2] - p[i][2]) < 1e-5f)
                            vertex = i;
                    ASSERT_GE(vertex, 0);
                    const Vec n = Normal(ro, v);
                    // A render vertex does not tell its smoothing number. In group a an entry of
                    // the right position is accepted under either number; group b has one face, so
                    // its number is known and required.
                    bool matches = false;
                    for (const auto& [key, sum] : table) {
                        if (key.first != vertex || (groupB && key.second != smooth[2]))
                            continue;
                        const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
                        matches = matches || (std::fabs(n[0] - sum[0] / len) < 1e-5 && std::fabs(n[1] - sum[1] / len) < 1e-5 &&
                                              std::fabs(n[2] - sum[2] / len) < 1e-5);
                    }
                    EXPECT_TRUE(matches) << "vertex " << vertex << " case " << c.separateAtShared;
                    ++checked;
                }
            }
        // Guards against a pass in which no vertex was compared. Group a has six corners on four
        // points: with one smoothing number vertices 2 and 3 are shared, while with two numbers
        // both appear twice.
        EXPECT_GT(checked, 0u);
        // Split normals: the shared vertices appear once per smoothing index in group a.
        EXPECT_EQ(Object(0, 0).vertex_count, c.separateAtShared ? 6u : 4u);
    }
}

TEST_F(ObjAssembly, LargeSmoothingNumbersNeedNoTableOfTheirSize)
{
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\n";
    // The numbers run down from 4294967295, the largest 32-bit value, to 4294967096. A table
    // indexed by them directly would need billions of entries, while the 200 equal faces need
    // three vertices in the end.
    for (unsigned s = 0; s < 200; ++s)
        text += "s " + std::to_string(4294967295u - s) + "\nf 1 2 3\n";
    ASSERT_TRUE(ReadText(text));
    // One normal entry per corner used (600), not one per vertex and smoothing index (603 here,
    // and V x S in general); the equal corners of the render object then merge.
    EXPECT_EQ(Object(0).vertex_count, 3u);
    EXPECT_EQ(Normal(Object(0), 2), (Vec{0, 0, 1}));
}

TEST_F(ObjAssembly, SectionsRenderObjectsAndSharedVertices)
{
    Write("lib.mtl", "newmtl red\nnewmtl blue\nnewmtl unused\n");
    // Group a uses two materials and so splits into two sections, and red is used in both groups.
    // The last corner of the blue face has no normal, while group empty and material unused are
    // there to be removed.
    ASSERT_TRUE(ReadText("mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\n"
                         "g a\nusemtl red\nf 1//1 2//1 3//1\nf 2//1 4//1 3//1\nusemtl blue\nf 1//1 2//1 4\n"
                         "g b\nusemtl red\nf 1//1 2//1 3//1\ng empty\n"));
    // The summary no longer counts group empty but still includes the unused material, which is
    // missing from the result.
    EXPECT_TRUE(recorder.Has("Extracted 4 vertices, 4 faces, 2 groups, and 3 materials"));
    ASSERT_EQ(geometry.materials.Count(), 2u) << "the unused material is dropped";
    EXPECT_STREQ(geometry.materials[0].name.c_str(), "red");
    // Red has one render object per group that uses it, a before b.
    ASSERT_EQ(geometry.materials[0].render_objects.Count(), 2u);
    EXPECT_EQ(Object(0, 0).sub_geometry, &geometry.sub_geometries[0]);
    EXPECT_EQ(Object(0, 1).sub_geometry, &geometry.sub_geometries[1]);
    EXPECT_EQ(Object(1, 0).sub_geometry, &geometry.sub_geometries[0]) << "group a with two materials";
    // Faces 1 2 3 and 2 4 3 have six corners, and the corners at 2 and 3 agree in position and
    // normal, which leaves four vertices for six indices.
    EXPECT_EQ(Object(0, 0).vertex_count, 4u) << "equal corners share a vertex";
    EXPECT_EQ(Object(0, 0).triangle_count, 2u);
    EXPECT_EQ(Object(0, 0).indices.Count(), 6u);
    EXPECT_EQ(Object(1, 0).vertex_count, 3u);
    EXPECT_EQ(Normal(Object(1, 0), 2), (Vec{0, 0, 1})) << "a corner without a normal takes the previous one's";
    ASSERT_EQ(geometry.sub_geometries.Count(), 2u);
    EXPECT_STREQ(geometry.sub_geometries[1].name.c_str(), "b");
    ASSERT_NE(geometry.name_index.QueryPointer(StringA("b")), nullptr);
    // The entry found by name holds positions in sub_geometries, and b comes second.
    EXPECT_EQ((*geometry.name_index.QueryPointer(StringA("b")))[0], 1u);
    const std::string log = LogText();
    EXPECT_NE(log.find("Group 'empty' has no faces. Erasing..."), std::string::npos);
    EXPECT_NE(log.find("Material 'unused' has no sections. erasing..."), std::string::npos);
}

TEST_F(ObjAssembly, RelocationMovesTheBoxCentreIntoTheMatrix)
{
    // The cube runs from 1 to 3 on each axis, so its centre is 2 2 2. After relocation the
    // translation holds 2 and the vertices run from -1 to 1.
    const std::string cube = "v 1 1 1\nv 3 1 1\nv 3 3 1\nv 1 3 1\nv 1 1 3\nv 3 1 3\nv 3 3 3\nv 1 3 3\n"
                             "g box\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    ASSERT_TRUE(ReadText(cube));
    const auto& sub = geometry.sub_geometries[0];
    EXPECT_EQ(sub.local[12], 2.0);
    EXPECT_EQ(sub.world[13], 2.0);
    EXPECT_EQ(sub.world_ref, sub.world);
    EXPECT_EQ(geometry.root_ref, geometry.root);
    const auto& ro = Object(0);
    // Both start outside the expected range on the far side, so the first vertex replaces them.
    float lo = 9, hi = -9;
    for (std::uint64_t v = 0; v < ro.vertex_count; ++v)
        for (int a = 0; a < 3; ++a) {
            lo = std::min(lo, ro.vertices[6 * v + a]);
            hi = std::max(hi, ro.vertices[6 * v + a]);
        }
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 1.0f);
    ASSERT_EQ(sub.hull.Count(), 1u);
    EXPECT_EQ(sub.hull[0].vertex_field.Count(), 8u);
    EXPECT_EQ(sub.hull[0].quads.Count(), 6u);
    // The quads are cut along the diagonal from corner 0 to corner 2, and the products of both
    // triangles are summed. The sign of the sum depends on the winding of the faces, hence the
    // absolute value.
    float expected = 0; // the measure of the relocated cube's quads
    for (const auto& q : sub.hull[0].quads) {
        expected += ObjectMath::ScaledTripleProduct(q.v[0]->position, q.v[1]->position, q.v[2]->position);
        expected += ObjectMath::ScaledTripleProduct(q.v[0]->position, q.v[2]->position, q.v[3]->position);
    }
    EXPECT_DOUBLE_EQ(sub.hull_measure, std::fabs(expected));
    EXPECT_NE(LogText().find("extracted dimensions of 'box': "), std::string::npos);

    converter.relocate = false;
    // The second read fills geometry again, so the values are fetched anew instead of through sub
    // and ro. The box centre is still computed as 2, but the matrix has no offset and the vertices
    // keep the file's coordinates.
    ASSERT_TRUE(ReadText(cube));
    EXPECT_EQ(geometry.sub_geometries[0].local[12], 0.0);
    EXPECT_EQ(geometry.sub_geometries[0].center[0], 2.0);
    EXPECT_EQ(Object(0).vertices[0], 1.0f);
}

TEST_F(ObjAssembly, CollapsedQuadLeavesTheHullButStaysInItsRenderObject)
{
    // Vertices 2 and 4 have the same position, 1 0 0, so the quad has three distinct corners. The
    // hull drops it and keeps the triangle 1 2 5, while the render object still counts the quad.
    ASSERT_TRUE(ReadText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 1 0 0\nv 0 0 1\ng a\nf 1 2 3 4\nf 1 2 5\n"));
    const auto& hull = geometry.sub_geometries[0].hull[0];
    EXPECT_EQ(hull.quads.Count(), 0u);
    EXPECT_EQ(hull.triangles.Count(), 1u);
    EXPECT_EQ(Object(0).quad_count, 1u);
    EXPECT_NE(LogText().find("Vertex link 1 of quad 0 is identical to successor => triangle collapsed"), std::string::npos);
}

TEST_F(ObjAssembly, TexturedMaterialsGetLayersAndTheTextureList)
{
    SaveBmp("wood.bmp", Image(2, 2, 3, 4));
    // The same image serves as colour and as bump map. It still yields two layers with a texture
    // of their own, so the list has two entries.
    Write("lib.mtl", "newmtl wood\nmap_Kd wood.bmp\nbump wood.bmp\n");
    ASSERT_TRUE(ReadText("mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\ng a\nusemtl wood\n"
                         "f 1/1 2/2 3/3\n"));
    ASSERT_EQ(geometry.materials.Count(), 1u);
    const auto& material = geometry.materials[0];
    EXPECT_EQ(material.layer_count, 2u);
    ASSERT_EQ(material.info.layers.Count(), 2u);
    ASSERT_EQ(geometry.texture_list.list.Count(), 2u);
    EXPECT_EQ(geometry.texture_list_ref, &geometry.texture_list);
    const Zarn::TTexture* first = material.info.layers[0].texture;
    const Zarn::TTexture* second = material.info.layers[1].texture;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // The layer has to point into the geometry's own list. Such a pointer holds while the list's
    // storage stays where it is, so the list must not grow once the layers refer to it.
    EXPECT_GE(first, geometry.texture_list.list.pointer());
    EXPECT_LT(first, geometry.texture_list.list.pointer() + 2);
    EXPECT_EQ(first->fields.Count(), 1u);
    const auto& ro = Object(0);
    EXPECT_EQ(ro.textured, 1u);
    EXPECT_EQ(ro.FloatsPerVertex(), 8u);
    // A textured vertex has eight floats, with the texture coordinates at 6 and 7. The second
    // corner's u is therefore float 14, and its vt line gives 1.
    EXPECT_EQ(ro.vertices[8 * 1 + 6], 1.0f) << "the second corner's u";
}

/// A corner within 2^-23 of two earlier vertices that hash alike but lie apart merges with the
/// one entered first, in the render pool and in the hull. The pools grow while the fourth
/// vertex is entered, from a layout in which the second candidate wrapped around the table's
/// end; the choice must not change with that.
TEST_F(ObjAssembly, ACornerNearTwoPooledVerticesMergesWithTheFirstEntered)
{
    // 2^-23 is about 0.000000119. The fourth vertex lies 0.0000001 from the first and from the
    // second, within that distance, while those two are 0.0000002 apart and stay separate.
    ASSERT_TRUE(ReadText("v -0.0000001 3.75 0\nv 0.0000001 3.75 0\nv 1 1 1\nv 0 3.75 0\nvn 0 0 1\ng pair\n"
                         "f 1//1 2//1 3//1\nf 4//1 2//1 3//1\n"));
    const auto& ro = Object(0);
    ASSERT_EQ(ro.vertex_count, 3u);
    ASSERT_EQ(ro.indices.Count(), 6u);
    // The fourth vertex takes index 0. Taking index 1 would make the second face 1 1 2.
    EXPECT_EQ((std::vector<unsigned>(ro.indices.begin(), ro.indices.end())), (std::vector<unsigned>{0, 1, 2, 0, 1, 2}));
    // The hull has a vertex pool of its own, so the same choice is checked there separately.
    const auto& hull = geometry.sub_geometries[0].hull[0];
    ASSERT_EQ(hull.vertex_field.Count(), 3u);
    ASSERT_EQ(hull.triangles.Count(), 2u) << "merged with the second vertex, the face would collapse";
    EXPECT_EQ(hull.triangles[1].v[0], &hull.vertex_field[0]);
}

/// A corner that recurs in a section gets the index its first entry got: per material, per
/// group, with its own texture coordinate, and after a corner that borrowed the previous one's
/// normal or texture coordinate.
TEST_F(ObjAssembly, RecurringCornersGetTheIndexOfTheirFirstEntry)
{
    SaveBmp("wood.bmp", Image(2, 2, 3, 4));
    Write("lib.mtl", "newmtl red\nnewmtl blue\nnewmtl wood\nmap_Kd wood.bmp\n");
    // Both normals have unit length, so they are kept as written. Generated ones would replace
    // them, and corners that differ in the normal alone could no longer be told apart.
    const std::string head = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\nvn 0 1 0\n"
                             "vt 0 0\nvt 1 0\nvt 0 1\n";
    // Inside this test the name hides the fixture's Object function, so the render objects are
    // reached through geometry.
    struct Object {
        std::uint32_t vertices;
        std::vector<unsigned> indices;
    };
    // In the case of the borrowed normal, corner 2 of the first face takes normal 2 from the
    // corner before it and becomes vertex 1. The second face has 2//1, a new vertex 3. In the
    // third face the bare 2 follows 3//1, borrows normal 1 and so finds vertex 3 again. The last
    // case returns to group a after b: a's numbering continues with 1 2 3, while b has started at
    // 0.
    const struct {
        const char* name;
        const char* faces;
        std::vector<Object> objects; ///< every render object of every material, in order
    } cases[] = {
        {"two materials in one group", "g a\nusemtl red\nf 1//1 2//1 3//1\nusemtl blue\nf 1//1 2//1 3//1\nusemtl red\nf 3//1 2//1 1//1\n",
         {{3, {0, 1, 2, 2, 1, 0}}, {3, {0, 1, 2}}}},
        {"a borrowed normal", "g a\nusemtl red\nf 1//2 2 3//1\nf 2//1 3//1 4//1\nf 3//1 2 4//1\n",
         {{5, {0, 1, 2, 3, 2, 4, 2, 3, 4}}}},
        {"texture coordinates apart", "g a\nusemtl wood\nf 1/1/1 2/2/1 3/3/1\nf 1/2/1 2/2/1 3/1/1\nf 1/1/1 2/2/1 3/3/1\n",
         {{5, {0, 1, 2, 3, 1, 4, 0, 1, 2}}}},
        {"a borrowed texture coordinate", "g a\nusemtl wood\nf 1/1/1 2//1 3/3/1\nf 3/3/1 2/1/1 4/2/1\n",
         {{4, {0, 1, 2, 2, 1, 3}}}},
        {"groups apart", "g a\nusemtl red\nf 1//1 2//1 3//1\ng b\nusemtl red\nf 2//1 3//1 4//1\ng a\nf 2//1 3//1 4//1\n",
         {{4, {0, 1, 2, 1, 2, 3}}, {3, {0, 1, 2}}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ReadText(head + c.faces)) << c.name;
        std::vector<Object> got;
        // Materials without faces are dropped from the geometry, so the list holds just the
        // objects that the case's faces produce, by material and then by group.
        for (const auto& material : geometry.materials)
            for (const auto& ro : material.render_objects)
                got.push_back({ro.vertex_count, std::vector<unsigned>(ro.indices.begin(), ro.indices.end())});
        // Fatal, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(got.size(), c.objects.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].vertices, c.objects[i].vertices) << c.name << ", object " << i;
            EXPECT_EQ(got[i].indices, c.objects[i].indices) << c.name << ", object " << i;
        }
    }
}

} // namespace
