// mesh_test.cpp - ear clipping (the golden table and the failures), the link check of hull
// meshes with its messages, the removal of collapsed faces and the hull measure.
#include "include/geometry/converter/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using ObjectMath::Mesh;
using ObjectMath::TDef;
using ObjectMath::TVsDef;
using Hull = Mesh<TVsDef<float>>;
using Plain = Mesh<TDef<float>>;
using Triple = std::array<std::uint64_t, 3>;

// Checks two things: the ear clipping that turns a flat polygon into a mesh, and the upkeep of
// hull meshes whose faces and edges refer to each other by raw pointers. TriangulatePolygon
// results are turned back into index triples and compared with fixed tables or areas. For hulls,
// HullFixture builds a sound mesh, a test damages it, and then valid() must name the fault through
// errorStr(), or RemoveDegenerates() must drop the damaged parts and redirect the remaining links.
// The last test recomputes the hull measure face by face.
std::vector<Triple> Triangles(const Plain& mesh)
{
    std::vector<Triple> out;
    for (const auto& t : mesh.triangles) {
        Triple tri;
        // A link minus the start of the array gives the vertex index. This holds only for links
        // into this mesh's own vertex_field.
        for (int k = 0; k < 3; ++k)
            tri[k] = static_cast<std::uint64_t>(t.v[k] - mesh.vertex_field.pointer());
        out.push_back(tri);
    }
    return out;
}

// One polygon and its exact result. The triangles are compared in order, so the table also fixes
// the sequence in which ears are cut; a refused polygon expects none.
struct PolygonCase {
    const char* name;
    std::vector<float> points; ///< x, y pairs
    bool ok;
    std::vector<Triple> triangles;
};

TEST(TriangulatePolygon, GoldenTable)
{
    // A polygon of n corners gives n - 2 triangles. The L hexagon gives four: cutting corner 1
    // leaves 0, 2, 3, 4, 5, cutting corner 4 leaves 0, 2, 3, 5, cutting corner 2 leaves the last
    // triangle 0, 3, 5. Collinear points are accepted and give flat triangles, while the crossing
    // outline and fewer than three points are refused.
    const PolygonCase cases[] = {
        {"square", {0, 0, 1, 0, 1, 1, 0, 1}, true, {{0, 1, 2}, {0, 2, 3}}},
        {"triangle", {0, 0, 1, 0, 0, 1}, true, {{0, 1, 2}}},
        {"three collinear", {0, 0, 1, 0, 2, 0}, true, {{0, 1, 2}}},
        {"crossing quadrilateral", {0, 0, 1, 1, 1, 0, 0, 1}, false, {}},
        {"four collinear", {0, 0, 1, 1, 2, 2, 3, 3}, true, {{0, 1, 2}, {0, 2, 3}}},
        {"L hexagon", {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}, true, {{0, 1, 2}, {3, 4, 5}, {0, 2, 3}, {0, 3, 5}}},
        {"pentagon", {0, 0, 2, 0, 3, 1, 1, 3, -1, 1}, true, {{0, 1, 2}, {2, 3, 4}, {0, 2, 4}}},
        {"two points", {0, 0, 1, 0}, false, {}},
        {"no point", {}, false, {}},
    };
    for (const PolygonCase& c : cases) {
        Plain mesh;
        const std::uint64_t count = c.points.size() / 2;
        EXPECT_EQ(ObjectMath::TriangulatePolygon(c.points.data(), count, mesh), c.ok) << c.name;
        EXPECT_EQ(Triangles(mesh), c.triangles) << c.name;
        // From three points on, the vertices are present even if the clipping fails, as for the
        // crossing quadrilateral. They keep the order of the input, so index and place agree.
        if (count >= 3) {
            ASSERT_EQ(mesh.vertex_field.Count(), count) << c.name;
            for (std::uint64_t i = 0; i < count; ++i) {
                EXPECT_EQ(mesh.vertex_field[i].index, i);
                EXPECT_EQ(mesh.vertex_field[i].position.x, c.points[2 * i]);
                EXPECT_EQ(mesh.vertex_field[i].position.z, 0.0f);
            }
        }
        for (std::uint64_t j = 0; j < mesh.triangles.Count(); ++j)
            EXPECT_EQ(mesh.triangles[j].index, j);
    }
}

/// Twice the signed area of the polygon or triangle of the given points.
double Area2(const std::vector<std::array<float, 2>>& p)
{
    double a = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& u = p[i];
        // The remainder leads from the last point back to the first and so closes the outline.
        const auto& v = p[(i + 1) % p.size()];
        // Positive for a counter-clockwise turn: (0, 0), (1, 0), (0, 1) gives 1, twice the area
        // 0.5.
        a += double(u[0]) * v[1] - double(v[0]) * u[1];
    }
    return a;
}

TEST(TriangulatePolygon, ClockwiseLHexagonIsCoveredByItsTriangles)
{
    // The L hexagon listed clockwise from (0, 2).
    const std::vector<float> points = {0, 2, 1, 2, 1, 1, 2, 1, 2, 0, 0, 0};
    Plain mesh;
    ASSERT_TRUE(ObjectMath::TriangulatePolygon(points.data(), 6, mesh));
    ASSERT_EQ(mesh.triangles.Count(), 4u);
    double sum = 0;
    for (const Triple& t : Triangles(mesh)) {
        const double a = Area2({{points[2 * t[0]], points[2 * t[0] + 1]},
                                {points[2 * t[1]], points[2 * t[1] + 1]},
                                {points[2 * t[2]], points[2 * t[2] + 1]}});
        EXPECT_LT(a, 0) << "every ear keeps the polygon's clockwise turn";
        sum += a;
    }
    // The L consists of 2 x 1 and 1 x 1, area 3, so twice the signed area is -6 in clockwise
    // order. As no triangle has the opposite sign, an overlap could not be cancelled out
    // unnoticed.
    EXPECT_DOUBLE_EQ(sum, -6.0) << "the ears cover the area 3 exactly";
}

TEST(TriangulatePolygon, RetriangulatingReplacesTheOldMesh)
{
    Plain mesh;
    // Stands for data derived from an earlier mesh; it would no longer match the new triangles, so
    // the triangulation has to drop it.
    mesh.auxiliary = std::make_unique<ObjectMath::MeshAuxiliary>();
    const float square[] = {0, 0, 1, 0, 1, 1, 0, 1};
    ASSERT_TRUE(ObjectMath::TriangulatePolygon(square, 4, mesh));
    EXPECT_EQ(mesh.auxiliary, nullptr);
    const float tri[] = {0, 0, 1, 0, 0, 1};
    // The second polygon is smaller on purpose: a leftover of the square's four vertices or two
    // triangles would show in the counts.
    ASSERT_TRUE(ObjectMath::TriangulatePolygon(tri, 3, mesh));
    EXPECT_EQ(mesh.vertex_field.Count(), 3u);
    EXPECT_EQ(mesh.triangles.Count(), 1u);
    // Same array, but a count of 2, which is below the least possible polygon.
    EXPECT_FALSE(ObjectMath::TriangulatePolygon(tri, 2, mesh));
    EXPECT_EQ(mesh.vertex_field.Count(), 0u) << "a refused polygon leaves the mesh empty";
}

// ---------------------------------------------------------------- hull meshes

/// A hull of n vertices at (i, i * i, i mod 2) and room for the faces and edges a case links.
struct HullFixture {
    Hull mesh;
    explicit HullFixture(std::uint64_t vertices, std::uint64_t triangles, std::uint64_t quads, std::uint64_t edges)
    {
        // The arrays get their final sizes here, before anything is linked: faces and edges store
        // addresses of elements, which a later change of size could make stale.
        mesh.vertex_field.SetSize(vertices);
        for (std::uint64_t i = 0; i < vertices; ++i) {
            mesh.vertex_field[i].index = i;
            mesh.vertex_field[i].position = Math::TVec3<float>{float(i), float(i * i), float(i % 2)};
        }
        mesh.triangles.SetSize(triangles);
        mesh.quads.SetSize(quads);
        mesh.edges.SetSize(edges);
    }
    Hull::Vertex* V(std::uint64_t i) { return &mesh.vertex_field[i]; }
    void Tri(std::uint64_t g, std::uint64_t a, std::uint64_t b, std::uint64_t c)
    {
        mesh.triangles[g].v[0] = V(a);
        mesh.triangles[g].v[1] = V(b);
        mesh.triangles[g].v[2] = V(c);
    }
    void Quad(std::uint64_t g, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
    {
        auto& q = mesh.quads[g];
        q.v[0] = V(a);
        q.v[1] = V(b);
        q.v[2] = V(c);
        q.v[3] = V(d);
    }
    // A face link is an untyped pointer plus a flag that is true for a quad and false for a
    // triangle; pointer and flag must agree. An edge on the border leaves its second link null.
    void Edge(std::uint64_t g, std::uint64_t a, std::uint64_t b, void* f0, bool q0, void* f1 = nullptr, bool q1 = false)
    {
        auto& e = mesh.edges[g];
        e.v[0] = V(a);
        e.v[1] = V(b);
        e.face[0] = Hull::FaceLink{f0, q0};
        e.face[1] = Hull::FaceLink{f1, q1};
    }
    /// Two triangles 0 (0, 1, 2) and 1 (0, 2, 3) sharing edge 0 (0, 2); edge 1 (1, 2) borders 0 only.
    static HullFixture Good()
    {
        HullFixture f(4, 2, 0, 2);
        f.Tri(0, 0, 1, 2);
        f.Tri(1, 0, 2, 3);
        f.Edge(0, 0, 2, &f.mesh.triangles[0], false, &f.mesh.triangles[1], false);
        f.Edge(1, 1, 2, &f.mesh.triangles[0], false);
        // The links are raw addresses, so they stay right only if the object is built in place or
        // the storage of its arrays is moved; a deep copy would still point into f.
        return f;
    }
};

struct LinkCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they
    // need must be static or come through the fixture.
    void (*breakIt)(HullFixture&);
    const char* message;
};

TEST(HullLinkCheck, EachBrokenMeshHasItsMessage)
{
    // A real vertex outside every mesh: a link to it is neither null nor dangling, and only a
    // check against the array's range can reject it.
    static Hull::Vertex stray;
    // The number in a message is the first corner of the equal pair: (0, 1, 1) reports link 1, and
    // (3, 2, 3) reports link 2, whose successor is link 0. A quad corner is also compared with the
    // one two places on, so (0, 1, 2, 1) reports link 1 with the same wording.
    const LinkCase cases[] = {
        {"broken triangle link", [](HullFixture& f) { f.mesh.triangles[1].v[2] = &stray; },
         "Vertex link 2 of triangle 1 is broken"},
        {"misaligned link", [](HullFixture& f) {
             // Four bytes past the start of vertex 1 still lies inside the array, so a range check
             // alone would accept it; a link must hit the start of an element.
             f.mesh.triangles[0].v[1] = reinterpret_cast<Hull::Vertex*>(reinterpret_cast<char*>(f.V(1)) + 4);
         },
         "Vertex link 1 of triangle 0 is broken"},
        {"null link", [](HullFixture& f) { f.mesh.triangles[0].v[0] = nullptr; }, "Vertex link 0 of triangle 0 is broken"},
        {"collapsed triangle", [](HullFixture& f) { f.Tri(0, 0, 1, 1); },
         "Vertex link 1 of triangle 0 is identical to successor => triangle collapsed"},
        {"collapsed triangle, closing pair", [](HullFixture& f) { f.Tri(1, 3, 2, 3); },
         "Vertex link 2 of triangle 1 is identical to successor => triangle collapsed"},
        {"broken quad link", [](HullFixture& f) { f.mesh.quads[0].v[3] = &stray; }, "Vertex link 3 of quad 0 is broken"},
        {"quad corner equal to its successor", [](HullFixture& f) { f.Quad(0, 0, 0, 2, 3); },
         "Vertex link 0 of quad 0 is identical to successor => triangle collapsed"},
        {"quad corner equal to the one after next", [](HullFixture& f) { f.Quad(0, 0, 1, 2, 1); },
         "Vertex link 1 of quad 0 is identical to successor => triangle collapsed"},
        {"broken edge vertex", [](HullFixture& f) { f.mesh.edges[1].v[1] = &stray; }, "Vertex link 1 of edge 1 is broken"},
        {"edge without a first face", [](HullFixture& f) { f.mesh.edges[1].face[0] = Hull::FaceLink{}; },
         "Neighbor link(s) of edge 1 is/are broken"},
        {"edge face of the wrong kind", [](HullFixture& f) { f.mesh.edges[0].face[0].quad = true; },
         "Neighbor link(s) of edge 0 is/are broken"},
        {"edge face out of range", [](HullFixture& f) { f.mesh.edges[0].face[1].face = &stray; },
         "Neighbor link(s) of edge 0 is/are broken"},
        {"collapsed edge", [](HullFixture& f) { f.mesh.edges[1].v[0] = f.V(2); },
         "Vertex links of edge 1 are identical => edge collapsed"},
    };
    for (const LinkCase& c : cases) {
        HullFixture f(4, 2, 1, 2);
        f.Tri(0, 0, 1, 2);
        f.Tri(1, 0, 2, 3);
        f.Quad(0, 0, 1, 2, 3);
        // Edge 0 lies between a triangle and a quad, so the sound mesh covers both kinds of face
        // link before anything is broken.
        f.Edge(0, 0, 2, &f.mesh.triangles[0], false, &f.mesh.quads[0], true);
        f.Edge(1, 1, 2, &f.mesh.triangles[0], false);
        // Every case starts from a fresh mesh that is proved valid, so the message afterwards can
        // only come from the one change made by breakIt.
        ASSERT_TRUE(f.mesh.valid()) << c.name << ": " << Hull::errorStr().c_str();
        EXPECT_STREQ(Hull::errorStr().c_str(), "");
        c.breakIt(f);
        EXPECT_FALSE(f.mesh.valid()) << c.name;
        EXPECT_STREQ(Hull::errorStr().c_str(), c.message) << c.name;
    }
}

TEST(HullLinkCheck, EmptyMeshIsValidAndClearsTheText)
{
    HullFixture broken(2, 1, 0, 0);
    broken.Tri(0, 0, 1, 1);
    // This failing check has to come first: it leaves a text behind, which the valid mesh must
    // then clear.
    ASSERT_FALSE(broken.mesh.valid());
    Hull empty;
    EXPECT_TRUE(empty.valid());
    EXPECT_STREQ(Hull::errorStr().c_str(), "");
}

TEST(HullLinkCheck, TheErrorTextIsPerThread)
{
    HullFixture broken(2, 1, 0, 0);
    broken.Tri(0, 0, 1, 1);
    ASSERT_FALSE(broken.mesh.valid());
    // A value that errorStr() would not give, so an empty result proves that the thread really
    // stored its text.
    std::string other = "unset";
    std::thread([&] {
        Hull empty;
        empty.valid();
        other = Hull::errorStr().c_str();
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(Hull::errorStr().c_str(), "Vertex link 1 of triangle 0 is identical to successor => triangle collapsed");
}

TEST(HullCleanUp, CollapsedTriangleGoesAndItsEdgesKeepTheOtherFace)
{
    HullFixture f = HullFixture::Good();
    f.Tri(0, 0, 1, 1); // triangle 0 collapses
    ASSERT_FALSE(f.mesh.valid());
    EXPECT_STREQ(Hull::errorStr().c_str(), "Vertex link 1 of triangle 0 is identical to successor => triangle collapsed");
    f.mesh.RemoveDegenerates();
    ASSERT_EQ(f.mesh.triangles.Count(), 1u);
    // Only faces and edges are removed; the vertices stay in place, so the surviving links still
    // match V(3).
    EXPECT_EQ(f.mesh.triangles[0].v[2], f.V(3)) << "the surviving triangle is (0, 2, 3)";
    ASSERT_EQ(f.mesh.edges.Count(), 2u);
    // Edge 0 bordered both: it keeps triangle 1, now at place 0 of the compacted array.
    EXPECT_EQ(f.mesh.edges[0].face[0].face, &f.mesh.triangles[0]);
    // The gap left by the removed face is closed by moving the second link up, which leaves the
    // second place empty.
    EXPECT_EQ(f.mesh.edges[0].face[1].face, nullptr);
    // Edge 1 bordered only the removed triangle: it stays with null links, which valid reports.
    EXPECT_EQ(f.mesh.edges[1].face[0].face, nullptr);
    EXPECT_FALSE(f.mesh.valid());
    EXPECT_STREQ(Hull::errorStr().c_str(), "Neighbor link(s) of edge 1 is/are broken");
}

TEST(HullCleanUp, RemovesBrokenEdgesAndQuadsAndRepointsQuadLinks)
{
    static Hull::Vertex stray;
    HullFixture f(5, 1, 3, 4);
    f.Tri(0, 0, 1, 2);
    // Removing this quad shifts the other two: quad 1 moves to place 0 and quad 2 to place 1, so
    // links to them have to follow.
    f.Quad(0, 0, 1, 2, 1); // collapsed (link 1 equals link 3)
    f.Quad(1, 0, 1, 3, 4);
    f.Quad(2, 1, 2, 3, 4);
    f.Edge(0, 0, 1, &f.mesh.quads[0], true, &f.mesh.quads[1], true);  // first face removed: second moves up
    f.Edge(1, 1, 3, &f.mesh.quads[1], true, &f.mesh.quads[2], true);  // both faces stay
    f.Edge(2, 0, 1, &f.mesh.triangles[0], false);
    // Quad 2 has no corner 0, yet the mesh passes valid() below: the check covers where links
    // point, not whether the face contains the edge.
    f.Edge(3, 0, 1, &f.mesh.quads[2], true);
    f.mesh.edges[2].v[1] = &stray; // a broken edge goes
    f.mesh.RemoveDegenerates();
    ASSERT_EQ(f.mesh.quads.Count(), 2u);
    ASSERT_EQ(f.mesh.edges.Count(), 3u);
    // Taken after the clean-up, so the comparisons use the places of the compacted array.
    Hull::Quad* q = f.mesh.quads.pointer();
    EXPECT_EQ(f.mesh.edges[0].face[0].face, &q[0]);
    EXPECT_TRUE(f.mesh.edges[0].face[0].quad);
    EXPECT_EQ(f.mesh.edges[0].face[1].face, nullptr);
    EXPECT_EQ(f.mesh.edges[1].face[0].face, &q[0]);
    EXPECT_EQ(f.mesh.edges[1].face[1].face, &q[1]);
    // The former edge 3, moved to place 2 after the broken edge was dropped; its quad 2 is now at
    // place 1.
    EXPECT_EQ(f.mesh.edges[2].face[0].face, &q[1]);
    EXPECT_EQ(f.mesh.triangles.Count(), 1u);
    EXPECT_TRUE(f.mesh.valid()) << Hull::errorStr().c_str();
}

TEST(HullCleanUp, AnEdgeWhoseBothFacesGoKeepsNoLinkToThem)
{
    HullFixture f(4, 2, 0, 1);
    f.Tri(0, 0, 1, 1);
    f.Tri(1, 0, 2, 2);
    f.Edge(0, 0, 2, &f.mesh.triangles[0], false, &f.mesh.triangles[1], false);
    f.mesh.RemoveDegenerates();
    EXPECT_EQ(f.mesh.triangles.Count(), 0u);
    // The edge itself stays because its vertices are in order. It has no first face any more, the
    // state that valid() reports as a broken neighbour link.
    ASSERT_EQ(f.mesh.edges.Count(), 1u);
    EXPECT_EQ(f.mesh.edges[0].face[0].face, nullptr);
    EXPECT_EQ(f.mesh.edges[0].face[1].face, nullptr);
}

TEST(HullCleanUp, ANeighbourOutOfRangeInSecondPlaceRemovesTheEdge)
{
    static Hull::Triangle stray;
    HullFixture f(3, 1, 0, 2);
    f.Tri(0, 0, 1, 2);
    f.Edge(0, 0, 1, nullptr, false, &stray, false); // the moved link is out of range
    // Here the first face is good, so the edge stays and only the link that is out of range is set
    // to null. Edge 0 goes because its bad link would become the first one.
    f.Edge(1, 1, 2, &f.mesh.triangles[0], false, &stray, false);
    f.mesh.RemoveDegenerates();
    ASSERT_EQ(f.mesh.edges.Count(), 1u);
    // Starting at vertex 1 identifies the survivor as the former edge 1.
    EXPECT_EQ(f.mesh.edges[0].v[0], f.V(1));
    EXPECT_EQ(f.mesh.edges[0].face[1].face, nullptr);
    EXPECT_TRUE(f.mesh.valid());
}

TEST(HullMeasure, ScaledTripleProductAndTheMeasureOfACube)
{
    using V = Math::TVec3<float>;
    // For unit axes the triple product and |P x Q|^2 are both 1, which leaves 1/6. Parallel P and
    // Q make both of them 0, and the result must then be 0 instead of a division by zero.
    EXPECT_FLOAT_EQ(ObjectMath::ScaledTripleProduct(V{1, 0, 0}, V{0, 1, 0}, V{0, 0, 1}), 1.0f / 6.0f);
    EXPECT_EQ(ObjectMath::ScaledTripleProduct(V{1, 0, 0}, V{2, 0, 0}, V{5, 7, 9}), 0.0f);
    // Divided by six times |P x Q|^2, not by six alone: doubling P and Q gives a quarter of the term.
    EXPECT_FLOAT_EQ(ObjectMath::ScaledTripleProduct(V{2, 0, 0}, V{0, 2, 0}, V{0, 0, 1}), 4.0f / (16.0f * 6.0f));

    // The unit cube as six quads, outward; a triangle added on top counts once.
    HullFixture f(8, 1, 6, 0);
    // These corners replace the fixture's default positions; corner 0 is the origin, so each
    // triple that contains it adds nothing.
    const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 8; ++i)
        f.mesh.vertex_field[i].position = V{corners[i][0], corners[i][1], corners[i][2]};
    // Corners run counter-clockwise as seen from outside; for this bottom face, 0, 3, 2, 1 gives a
    // normal pointing down.
    f.Quad(0, 0, 3, 2, 1);
    f.Quad(1, 4, 5, 6, 7);
    f.Quad(2, 0, 1, 5, 4);
    f.Quad(3, 1, 2, 6, 5);
    f.Quad(4, 2, 3, 7, 6);
    f.Quad(5, 3, 0, 4, 7);
    // Lies in the top face that quad 1 already covers, so its term comes on top of the quads'
    // terms.
    f.Tri(0, 4, 5, 6);
    float expected = 0;
    // Each quad is split along the diagonal from corner 0 to corner 2. For the top face (4, 5, 6,
    // 7) the first half gives 1/6, but the second gives 1/12, because |P x Q|^2 is 2 there. The
    // sum thus depends on the corner order and is not the volume.
    for (const auto& q : f.mesh.quads) {
        expected += ObjectMath::ScaledTripleProduct(q.v[0]->position, q.v[1]->position, q.v[2]->position);
        expected += ObjectMath::ScaledTripleProduct(q.v[0]->position, q.v[2]->position, q.v[3]->position);
    }
    expected += ObjectMath::ScaledTripleProduct(f.V(4)->position, f.V(5)->position, f.V(6)->position);
    EXPECT_FLOAT_EQ(f.mesh.HullMeasure(), expected);
    // Guards the comparison above, which would also hold if every term were zero.
    EXPECT_NE(f.mesh.HullMeasure(), 0.0f);
}

} // namespace
