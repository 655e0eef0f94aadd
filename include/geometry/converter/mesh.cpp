// mesh.cpp - link check, clean-up and hull measure of hull meshes; ear clipping of polygons.
#include "include/geometry/converter/mesh.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "include/container/buffer.h"

namespace ObjectMath {

namespace {

/// The text of the last failed link check, one per thread (promise 2).
thread_local StringA errorText;

/// p is the address of an element of the count elements at base (promise 1).
template <class T> bool InRange(const T* p, const T* base, std::uint64_t count)
{
    // An empty array has no valid link, so its base address is not even compared.
    if (!p || !base || count == 0)
        return false;
    // The comparison is done on integers because ordering pointers that belong to different arrays
    // has no defined meaning in C++, and p may point anywhere.
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto first = reinterpret_cast<std::uintptr_t>(base);
    if (at < first)
        return false;
    // With 24-byte elements and a count of 3, offset 48 passes, 72 is one past the end, and 50
    // lies inside an element and fails the remainder test.
    const std::uintptr_t offset = at - first;
    return offset < count * sizeof(T) && offset % sizeof(T) == 0;
}

template <class T, class S> bool InRange(const T* p, const Array<T, S>& a)
{
    return InRange(p, a.pointer(), a.Count());
}

/// The link of an edge points at a face of its kind.
bool FaceInRange(const Mesh<TVsDef<float>>::FaceLink& link, const Mesh<TVsDef<float>>& mesh)
{
    // The flag decides the cast and the array together, since face is a void pointer; a wrong flag
    // makes the link fail the range test instead of being read as the other type.
    if (link.quad)
        return InRange(static_cast<const Mesh<TVsDef<float>>::Quad*>(link.face), mesh.quads);
    return InRange(static_cast<const Mesh<TVsDef<float>>::Triangle*>(link.face), mesh.triangles);
}

StringA Number(std::uint64_t n)
{
    return StringA(static_cast<unsigned long long>(n));
}

// Returning false lets a check store its text and leave in one statement.
bool Fail(const StringA& text)
{
    errorText = text;
    return false;
}

/// The faces of one kind that survive the clean-up, and where each old face went.
template <class Face> struct Compaction {
    // While this is false, kept and newIndex stay empty, so callers test it before using either.
    bool any = false;                        ///< some face was marked
    Array<Face, Strategy::Adopt> kept;       ///< the unmarked faces in their order
    Array<std::uint64_t, Strategy::Primitive> newIndex; ///< old position -> position in kept
};

// Marks the faces with a broken or repeated corner and, if there are any, builds the compacted
// copy. Each corner is compared with its next reach successors: for three corners a reach of 1
// covers all pairs, while four corners need 2 to catch equal opposite corners as well.
template <class Face, std::size_t N>
Compaction<Face> MarkFaces(Array<Face, Strategy::Adopt>& faces, const Array<Mesh<TVsDef<float>>::Vertex, Strategy::Adopt>& vertices,
                           unsigned reach)
{
    Compaction<Face> result;
    std::uint64_t keptCount = 0;
    for (Face& f : faces) {
        bool bad = false;
        for (std::size_t k = 0; k < N && !bad; ++k)
            bad = !InRange(f.v[k], vertices);
        // Compares addresses, not positions: two distinct vertices at the same place do not make a
        // face degenerate.
        for (std::size_t k = 0; k < N && !bad; ++k)
            for (unsigned step = 1; step <= reach && !bad; ++step)
                bad = f.v[k] == f.v[(k + step) % N];
        // Written for good faces too, because RemoveDegenerates reads the mark through the edges'
        // links and must not meet a stale one.
        f.marked = bad ? 1 : 0;
        if (bad)
            result.any = true;
        else
            ++keptCount;
    }
    if (!result.any)
        return result;
    result.kept.SetSize(keptCount);
    // Sized for the old positions. The slots of marked faces are not filled in, so a lookup is
    // meaningful just for a face that survived.
    result.newIndex.SetSize(faces.Count());
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < faces.Count(); ++i) {
        if (faces[i].marked)
            continue;
        // With four faces of which face 1 is marked, the old positions 0, 2 and 3 map to 0, 1 and
        // 2.
        result.newIndex[i] = next;
        result.kept[next++] = faces[i];
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------- link check

bool Mesh<TVsDef<float>>::valid() const
{
    for (std::uint64_t g = 0; g < triangles.Count(); ++g) {
        const Triangle& t = triangles[g];
        for (unsigned k = 0; k < 3; ++k) {
            if (!InRange(t.v[k], vertex_field))
                return Fail("Vertex link " + Number(k) + " of triangle " + Number(g) + " is broken");
            // Going round the three corners, the successor test compares all three pairs.
            if (t.v[k] == t.v[(k + 1) % 3])
                return Fail("Vertex link " + Number(k) + " of triangle " + Number(g) +
                            " is identical to successor => triangle collapsed");
        }
    }
    for (std::uint64_t g = 0; g < quads.Count(); ++g) {
        const Quad& q = quads[g];
        for (unsigned k = 0; k < 4; ++k) {
            if (!InRange(q.v[k], vertex_field))
                return Fail("Vertex link " + Number(k) + " of quad " + Number(g) + " is broken");
            // The word "triangle" stands for quads too: the text is shared with the triangles'.
            if (q.v[k] == q.v[(k + 1) % 4] || q.v[k] == q.v[(k + 2) % 4])
                return Fail("Vertex link " + Number(k) + " of quad " + Number(g) +
                            " is identical to successor => triangle collapsed");
        }
    }
    for (std::uint64_t g = 0; g < edges.Count(); ++g) {
        const Edge& e = edges[g];
        for (unsigned i = 0; i < 2; ++i)
            if (!InRange(e.v[i], vertex_field))
                return Fail("Vertex link " + Number(i) + " of edge " + Number(g) + " is broken");
        // The first face is mandatory and the second optional, so an edge whose two links are both
        // null fails here.
        const bool firstGood = e.face[0].face && FaceInRange(e.face[0], *this);
        const bool secondGood = !e.face[1].face || FaceInRange(e.face[1], *this);
        if (!firstGood || !secondGood)
            return Fail("Neighbor link(s) of edge " + Number(g) + " is/are broken");
        if (e.v[0] == e.v[1])
            return Fail("Vertex links of edge " + Number(g) + " are identical => edge collapsed");
    }
    // Emptied so that errorStr does not return the text of an earlier failure.
    errorText = StringA();
    return true;
}

StringA Mesh<TVsDef<float>>::errorStr()
{
    return errorText;
}

// ---------------------------------------------------------------- clean-up

void Mesh<TVsDef<float>>::RemoveDegenerates()
{
    // Faces are marked before the edges are looked at, because the test for a gone face reads
    // those marks. The old face arrays stay in place until the links have been moved over.
    Compaction<Triangle> tri = MarkFaces<Triangle, 3>(triangles, vertex_field, 1);
    Compaction<Quad> quad = MarkFaces<Quad, 4>(quads, vertex_field, 2);

    // A face link that is null, out of range or at a removed face counts as gone.
    auto gone = [this](const FaceLink& link) {
        // The range test comes first: the mark may be read only through a link known to point at a
        // face.
        if (!link.face || !FaceInRange(link, *this))
            return true;
        return link.quad ? static_cast<Quad*>(link.face)->marked != 0 : static_cast<Triangle*>(link.face)->marked != 0;
    };
    bool anyEdge = false;
    std::uint64_t keptEdges = 0;
    for (Edge& e : edges) {
        e.marked = (!InRange(e.v[0], vertex_field) || !InRange(e.v[1], vertex_field)) ? 1 : 0;
        if (!e.marked) {
            if (gone(e.face[0])) {
                // Moves the second face to the front, since valid() demands a face in slot 0 and
                // accepts null in slot 1.
                e.face[0] = e.face[1];
                e.face[1] = FaceLink{};
                // A link that was broken rather than aimed at a removed face drops the whole edge;
                // a null one leaves it in place.
                if (e.face[0].face && !FaceInRange(e.face[0], *this))
                    e.marked = 1;
                else if (e.face[0].face && gone(e.face[0]))
                    e.face[0] = FaceLink{}; // both faces removed: the edge stays with null links
            } else if (e.face[1].face && gone(e.face[1])) {
                e.face[1] = FaceLink{};
            }
        }
        if (e.marked)
            anyEdge = true;
        else
            ++keptEdges;
    }
    // No record holds a link to an edge, so edges can be packed without a table of new positions.
    if (anyEdge) {
        Array<Edge, Strategy::Adopt> kept(keptEdges);
        std::uint64_t next = 0;
        for (const Edge& e : edges)
            if (!e.marked)
                kept[next++] = e;
        edges = kept;
    }
    if (quad.any) {
        // The old position of a quad is its distance from this base, so the links must be
        // translated before quads is replaced. Surviving edges hold null links or links to
        // unmarked faces, hence the slot read from newIndex has been filled.
        const Quad* base = quads.pointer();
        for (Edge& e : edges)
            for (FaceLink& link : e.face)
                if (link.face && link.quad)
                    link.face = &quad.kept[quad.newIndex[static_cast<std::uint64_t>(static_cast<Quad*>(link.face) - base)]];
        // The links already point into the block of quad.kept, so this relies on the assignment
        // taking over that block instead of copying its elements.
        quads = quad.kept;
    }
    // Same steps for the triangles. Quad links must be skipped: they may already lie in the new
    // block and have no meaning relative to this base.
    if (tri.any) {
        const Triangle* base = triangles.pointer();
        for (Edge& e : edges)
            for (FaceLink& link : e.face)
                if (link.face && !link.quad)
                    link.face =
                        &tri.kept[tri.newIndex[static_cast<std::uint64_t>(static_cast<Triangle*>(link.face) - base)]];
        triangles = tri.kept;
    }
}

// ---------------------------------------------------------------- hull measure

float ScaledTripleProduct(const Math::TVec3<float>& p, const Math::TVec3<float>& q, const Math::TVec3<float>& r)
{
    // For p = (2,0,0), q = (0,1,0), r = (0,0,1) the cross product is (0,0,2), its square 4, and
    // the result 2 / 24 = 1/12. With p = (1,0,0) it is 1/6, so a longer p lowers the value.
    // Swapping p and q flips the sign.
    const Math::TVec3<float> n = Math::Cross(p, q);
    const float n2 = Math::Dot(n, n);
    // Written as a negated comparison so that NaN also yields 0 and does not spoil the sum.
    if (!(n2 > 1.1920929e-6f))
        return 0.0f;
    return Math::Dot(n, r) / (n2 * 6.0f);
}

float Mesh<TVsDef<float>>::HullMeasure() const
{
    float sum = 0.0f;
    for (const Triangle& t : triangles) {
        if (!InRange(t.v[0], vertex_field) || !InRange(t.v[1], vertex_field) || !InRange(t.v[2], vertex_field))
            continue; // defence: callers check the links first
        sum += ScaledTripleProduct(t.v[0]->position, t.v[1]->position, t.v[2]->position);
    }
    for (const Quad& q : quads) {
        bool ok = true;
        for (const Vertex* v : q.v)
            ok = ok && InRange(v, vertex_field);
        if (!ok)
            continue; // defence: callers check the links first
        // The quad is split along the diagonal from corner 0 to corner 2; both halves keep the
        // quad's corner order, and with it the sign of their terms.
        sum += ScaledTripleProduct(q.v[0]->position, q.v[1]->position, q.v[2]->position);
        sum += ScaledTripleProduct(q.v[0]->position, q.v[2]->position, q.v[3]->position);
    }
    return sum;
}

// ---------------------------------------------------------------- triangulation

void Mesh<TDef<float>>::Clear()
{
    auxiliary.reset();
    vertex_field.SetSize(0);
    edges.SetSize(0);
    triangles.SetSize(0);
    quads.SetSize(0);
}

namespace {

// An absolute bound on a signed area, not scaled to the polygon: a right triangle with legs of
// 0.0001 has area 5e-9 and already counts as flat.
constexpr float orientationEpsilon = 1.1920929e-8f;
constexpr float crossingEpsilon = 1.1920929e-6f;
constexpr float crossingUpper = 1.0000012f;

// NaN fails both comparisons and gives 0, the same as a flat shape.
int Sign(float s)
{
    if (s < -orientationEpsilon)
        return -1;
    if (s > orientationEpsilon)
        return 1;
    return 0;
}

struct Point {
    float x;
    float y;
};

int Orientation(Point p, Point q, Point r)
{
    // The signed area of the triangle, positive for counter-clockwise points: (0,0), (1,0), (0,1)
    // gives 0.5 and thus 1.
    const float s = (p.x * q.y + q.x * r.y + r.x * p.y - p.y * q.x - q.y * r.x - r.y * p.x) * 0.5f;
    return Sign(s);
}

/// The diagonal a -> e crosses the edge p -> q (end points and a small overshoot count).
bool Crosses(Point a, Point e, Point p, Point q)
{
    const float d = (e.x - a.x) * (q.y - p.y) - (e.y - a.y) * (q.x - p.x);
    // The negated form also sends a NaN determinant here, and it keeps the divisions below away
    // from zero.
    if (!(std::fabs(d) >= crossingEpsilon))
        return false; // nearly parallel edges never cross
    // r is the position of the intersection along p -> q and s the one along a -> e, both 0 at the
    // start and 1 at the end. For a = (0,0), e = (2,2), p = (2,0), q = (0,2), d is 8 and both are
    // 0.5.
    const float r = ((e.x - a.x) * (a.y - p.y) - (e.y - a.y) * (a.x - p.x)) / d;
    const float s = ((q.x - p.x) * (a.y - p.y) - (q.y - p.y) * (a.x - p.x)) / d;
    return r >= -crossingEpsilon && r <= crossingUpper && s >= -crossingEpsilon && s <= crossingUpper;
}

} // namespace

bool TriangulatePolygon(const float* points, std::uint64_t count, Triangulation& work)
{
    // Cleared before the count is tested, so a rejected polygon leaves no triangles of an earlier
    // one behind.
    work.ears.Clear();
    work.list.Clear();
    if (count < 3)
        return false;
    auto at = [points](std::uint64_t i) { return Point{points[2 * i], points[2 * i + 1]}; };
    auto& list = work.list;
    for (std::uint64_t i = 0; i < count; ++i)
        list.Append(i);

    // Kept equal to the number of points left in list, which is treated as a ring.
    std::uint64_t m = count;
    float area = 0.0f;
    for (std::uint64_t i = 0; i + 1 < m; ++i)
        area += (at(list[i]).x * at(list[i + 1]).y - at(list[i + 1]).x * at(list[i]).y) * 0.5f;
    // The closing edge from the last point back to the first.
    area += (at(list[m - 1]).x * at(list[0]).y - at(list[0]).x * at(list[m - 1]).y) * 0.5f;
    // The winding of the polygon. Corners are compared with it, so both directions work without
    // reordering the points. A flat or NaN area gives 0, and then flat corners are the ones that
    // match.
    const int o = Sign(area);

    auto& emitted = work.ears;
    std::uint64_t candidate = 0;
    std::uint64_t attempts = 0;
    bool failed = false;
    while (m > 3 && !failed) {
        // Counts rejections since the last cut. As count is at least m, each remaining start has
        // been tried by the time it runs out, and the loop ends whatever the points are.
        if (++attempts > count) {
            failed = true;
            break;
        }
        // Four neighbours in the ring: b is the tip to cut off, a -> e the cutting diagonal, and f
        // the point after it.
        const std::uint64_t a = list[candidate];
        const std::uint64_t b = list[(candidate + 1) % m];
        const std::uint64_t e = list[(candidate + 2) % m];
        const std::uint64_t f = list[(candidate + 3) % m];
        const std::uint64_t next = candidate + 1 == m ? 0 : candidate + 1;

        // The first test asks that the tip is convex, the second that the corner at e still turns
        // the right way once b is gone.
        bool ear = Orientation(at(a), at(b), at(e)) == o && Orientation(at(a), at(e), at(f)) == o;
        for (std::uint64_t j = 0; ear && j < m; ++j) {
            const std::uint64_t p = list[j];
            const std::uint64_t q = list[j + 1 == m ? 0 : j + 1];
            // Edges that share an end with the diagonal touch it there, and Crosses counts end
            // points, so without this skip they would reject good ears. The test is by index: a
            // different point at the same place is still checked.
            if (p == a || p == e || q == a || q == e)
                continue;
            if (Crosses(at(a), at(e), at(p), at(q)))
                ear = false;
        }
        if (!ear) {
            candidate = next;
            continue;
        }
        emitted.Append(std::array<std::uint64_t, 3>{a, b, e});
        // Removes the tip; the index wraps to 0 when a is the last entry. The ring relies on the
        // other points keeping their order.
        list.Erase((candidate + 1) % m);
        --m;
        // The search goes on at e. Normally e has moved into the slot of b; with m = 6 and
        // candidate 4, b was the last entry, next is 5, which equals the new m, and e is found at
        // 0.
        candidate = next < m ? next : 0;
        attempts = 0;
    }
    // The last three points form the final triangle without an orientation test. The square (0,0),
    // (1,0), (1,1), (0,1) gives 0, 1, 2 in the loop and 0, 2, 3 here.
    if (m == 3)
        emitted.Append(std::array<std::uint64_t, 3>{list[0], list[1], list[2]});
    return !failed;
}

bool TriangulatePolygon(const float* points, std::uint64_t count, Mesh<TDef<float>>& mesh)
{
    // Emptied first, so a polygon with too few points leaves an empty mesh.
    mesh.Clear();
    if (count < 3)
        return false;
    // Sized once, before the triangles take addresses of its elements; resizing it afterwards
    // could leave their links dangling.
    mesh.vertex_field.SetSize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto& v = mesh.vertex_field[i];
        v.index = i;
        v.marked = 0;
        v.position = Math::TVec3<float>{points[2 * i], points[2 * i + 1], 0.0f};
    }
    Triangulation work;
    const bool done = TriangulatePolygon(points, count, work);
    const auto& emitted = work.ears;
    // Done whatever the result, so the ears cut before a failure are kept.
    mesh.triangles.SetSize(emitted.Count());
    for (std::uint64_t j = 0; j < emitted.Count(); ++j) {
        auto& t = mesh.triangles[j];
        t.index = j;
        t.marked = 0;
        for (unsigned k = 0; k < 3; ++k)
            t.v[k] = &mesh.vertex_field[emitted[j][k]];
    }
    return done;
}

} // namespace ObjectMath
