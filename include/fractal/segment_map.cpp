// segment_map.cpp - building a vertex map: node records, border lists, parallel lines and the
// optional generation, inner and parent lists.
#include "include/fractal/segment_map.h"

#include <cstdint>
#include <vector>

#include "include/string/conversion.h"
#include "include/string/str_class.h"

namespace Fractal {

namespace {

using Text = StringTemplate<char>;

Text Decimal(std::uint32_t v)
{
    return Text(static_cast<unsigned int>(v));
}

/// The count check of the optional lists: a message box, then the fatal report.
void CheckCount(std::uint32_t expected, std::uint32_t actual, std::uint32_t total, const char* what)
{
    if (expected == actual)
        return;
    ShowMessage("error",
                "Generator Exception: expected " + Decimal(expected) + " (of " + Decimal(total) +
                    " total) generated vertices but got " + Decimal(actual),
                true);
    // The text in what stands between the two numbers, as in "expected 9 generated vertices but
    // got 8"; total appears only in the message box above.
    const Text report = "expected " + Decimal(expected) + what + Decimal(actual);
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, report));
}

} // namespace

namespace Detail {
void ReportIndexError(const TCodeLocation& where, std::uint32_t x, std::uint32_t y, std::uint32_t range)
{
    ::Except::Detail::Report(where, "Index-Retrival-Error for (" + Decimal(x) + ", " + Decimal(y) +
                                        ") range=" + Decimal(range));
}
} // namespace Detail

std::uint32_t VertexMap::getIndex(std::uint32_t x, std::uint32_t y) const
{
    QV_DETAIL_CHECK(y < range && x <= y, Detail::ReportIndexError(QV_HERE, x, y, range));
    // Row y holds y + 1 nodes, so y * (y + 1) / 2 nodes lie in the rows before it. For (2, 3) that
    // is 2 + 3 * 4 / 2 = 8. The product is even, so the division is exact.
    return x + y * (y + 1) / 2;
}

// Needs range, vertex_count and the list members set beforehand, and an odd range: the last row
// must be even, so that each odd node finds the even parents on both sides of it. The order of
// steps matters. Border codes and parents from the first loop feed steps 7 and 9, the border lists
// of step 3 feed steps 4 and 6, and the entries of step 8 feed step 9.
void VertexMap::build()
{
    const std::uint32_t R = range;
    // The index of (x, y), or absent when the point lies outside the triangle.
    auto at = [&](std::int64_t x, std::int64_t y) -> std::uint32_t {
        // The arguments are signed because callers step off the triangle, as with X - 1 at x = 0;
        // unsigned values would wrap round. This test also keeps such points away from the range
        // check in getIndex.
        if (y < 0 || y >= static_cast<std::int64_t>(R) || x < 0 || x > y)
            return UNSIGNED_UNDEF;
        return getIndex(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    };

    // Steps 1 and 2: every node in index order.
    for (std::uint32_t y = 0; y < R; ++y) {
        for (std::uint32_t x = 0; x <= y; ++x) {
            TVertexInfo& inf = vertices[getIndex(x, y)];
            inf.x = x;
            inf.y = y;
            inf.index = getIndex(x, y);
            // Even means that both coordinates are even; one odd coordinate is enough to make a
            // node odd, with parents of its own.
            inf.even = ((x | y) & 1u) == 0 ? 1 : 0;
            // The order of these tests gives each corner one border: (0, 0) and (0, R - 1) go to
            // border 0, (R - 1, R - 1) to border 1. Positions follow the circuit from (0, 0) down
            // the left side, along the last row and back up the diagonal, which is why border 2
            // counts R - 1 - x.
            if (x == 0) {
                inf.border = 0;
                inf.borderPosition = y;
            } else if (y == R - 1) {
                inf.border = 1;
                inf.borderPosition = x;
            } else if (x == y) {
                inf.border = 2;
                inf.borderPosition = R - 1 - x;
            } else {
                inf.border = 255;
                inf.borderPosition = 0;
            }

            const std::int64_t X = x;
            const std::int64_t Y = y;
            const bool below = y + 1 < R; // a row follows
            const bool xOdd = (x & 1u) != 0;
            const bool yOdd = (y & 1u) != 0;
            // An odd node is the midpoint between two even nodes, and the parity of x and y tells
            // in which direction they lie. The orientation equals the number of the border running
            // that way, so an odd node on border 2 has orientation 2. The other two parents are
            // the far corners of the two triangles sharing that line; on a border one of them is
            // outside.
            if (xOdd && yOdd) {
                inf.orientation = 2;
                // On the diagonal, (1, 1) lies between parent1 (0, 0) and parent0 (2, 2), with
                // parent2 (0, 2) as the far corner.
                inf.parent1 = at(X - 1, Y - 1);
                inf.parent0 = below ? at(X + 1, Y + 1) : UNSIGNED_UNDEF;
                inf.parent2 = below ? at(X - 1, Y + 1) : UNSIGNED_UNDEF;
                // Beyond the diagonal there is no triangle, hence no second far corner and only
                // two neighbours.
                if (x == y) {
                    inf.neighbor[0] = UNSIGNED_UNDEF;
                    inf.neighbor[1] = UNSIGNED_UNDEF;
                    inf.parent3 = UNSIGNED_UNDEF;
                } else {
                    inf.neighbor[0] = at(X + 1, Y);
                    inf.neighbor[1] = at(X, Y - 1);
                    inf.parent3 = at(X + 1, Y - 1);
                    QV_ASSERT_LT(inf.parent3, vertex_count);
                }
                inf.neighbor[2] = at(X - 1, Y);
                inf.neighbor[3] = below ? at(X, Y + 1) : UNSIGNED_UNDEF;
            } else if (yOdd) { // x even
                inf.orientation = 0;
                // The line runs along a column: (0, 1) lies between (0, 0) and (0, 2), with (2, 2)
                // as far corner.
                inf.parent0 = at(X, Y - 1);
                inf.parent1 = below ? at(X, Y + 1) : UNSIGNED_UNDEF;
                inf.parent2 = below ? at(X + 2, Y + 1) : UNSIGNED_UNDEF;
                // Here x is even, so x > 0 means at least 2 and the far corner at X - 2 exists.
                if (x > 0) {
                    inf.neighbor[0] = at(X - 1, Y - 1);
                    inf.neighbor[1] = at(X - 1, Y);
                    inf.parent3 = at(X - 2, Y - 1);
                    QV_ASSERT_LT(inf.parent3, vertex_count);
                } else {
                    inf.neighbor[0] = UNSIGNED_UNDEF;
                    inf.neighbor[1] = UNSIGNED_UNDEF;
                    inf.parent3 = UNSIGNED_UNDEF;
                }
                inf.neighbor[2] = below ? at(X + 1, Y + 1) : UNSIGNED_UNDEF;
                inf.neighbor[3] = x < y ? at(X + 1, Y) : UNSIGNED_UNDEF;
            } else if (xOdd) { // y even, at least 2
                inf.orientation = 1;
                // The line runs along a row: (1, 2) lies between (0, 2) and (2, 2), with (0, 0) as
                // far corner. As x is odd and y even, x is below y and X + 1 stays in the row.
                inf.parent0 = at(X - 1, Y);
                inf.parent1 = at(X + 1, Y);
                inf.parent2 = at(X - 1, Y - 2);
                // For an odd range this fails only in the last row, where nothing lies below to
                // supply the second far corner.
                if (y + 2 < R) {
                    inf.neighbor[0] = at(X, Y + 1);
                    inf.neighbor[1] = at(X + 1, Y + 1);
                    inf.parent3 = at(X + 1, Y + 2);
                    QV_ASSERT_LT(inf.parent3, vertex_count);
                } else {
                    inf.neighbor[0] = UNSIGNED_UNDEF;
                    inf.neighbor[1] = UNSIGNED_UNDEF;
                    inf.parent3 = UNSIGNED_UNDEF;
                }
                inf.neighbor[2] = at(X, Y - 1);
                inf.neighbor[3] = at(X - 1, Y - 1);
            } else { // both even
                // Even nodes are not midpoints, so they have no parents; step 9 takes their
                // sources directly from the table.
                inf.orientation = 255;
                inf.parent0 = inf.parent1 = inf.parent2 = inf.parent3 = UNSIGNED_UNDEF;
                std::int64_t around[6][2];
                int n = 0;
                auto put = [&](std::int64_t a, std::int64_t b) {
                    around[n][0] = a;
                    around[n][1] = b;
                    ++n;
                };
                // Each case walks the same circle of six neighbours, starting where the part
                // inside the triangle begins. Keep this cyclic order when editing: the slots
                // record it.
                switch (inf.border) {
                case 255:
                    put(X - 1, Y - 1), put(X - 1, Y), put(X, Y + 1), put(X + 1, Y + 1), put(X + 1, Y), put(X, Y - 1);
                    break;
                case 0:
                    put(X, Y + 1), put(X + 1, Y + 1), put(X + 1, Y), put(X, Y - 1);
                    break;
                case 1:
                    put(X + 1, Y), put(X, Y - 1), put(X - 1, Y - 1), put(X - 1, Y);
                    break;
                case 2:
                    put(X - 1, Y - 1), put(X - 1, Y), put(X, Y + 1), put(X + 1, Y + 1);
                    break;
                default: // defence: step 1 makes no other border code
                    QV_DETAIL_CHECK(false, ::Except::Detail::Report(
                                               QV_HERE, "Invalid edge index encountered: " +
                                                            Text(static_cast<unsigned int>(inf.border))));
                }
                // Corners lose more points through at, and the gaps stay in place: (0, R - 1) has
                // its first two slots undefined and its neighbours in slots 2 and 3. A reader must
                // therefore not stop at the first undefined slot.
                for (int k = 0; k < 6; ++k)
                    inf.neighbor[k] = k < n ? at(around[k][0], around[k][1]) : UNSIGNED_UNDEF;
            }
        }
    }

    // Step 3: border lists.
    for (std::uint32_t j = 0; j < R; ++j) {
        borderList[0][j] = getIndex(0, j);
        borderList[1][j] = getIndex(j, R - 1);
        // Stored backwards so that each list starts at the corner where the one before it ends.
        // Corners thus appear in two lists, although their border code names one.
        borderList[2][R - 1 - j] = getIndex(j, j);
    }
    // Step 4: odd positions of the border lists.
    for (std::uint32_t j = 0; j < borderOddCount; ++j)
        for (int p = 0; p < 3; ++p)
            borderOdd[p][j] = borderList[p][2 * j + 1];
    // Step 5: the lines next to each border.
    for (std::uint32_t j = 1; j < R; ++j) {
        // Each line has R - 1 nodes, one fewer than a border, and runs in the same direction as
        // its border; the third is filled from its end for that reason.
        parallel[0][j - 1] = getIndex(1, j);
        parallel[1][j - 1] = getIndex(j - 1, R - 2);
        parallel[2][R - 1 - j] = getIndex(j - 1, j);
    }
    // Step 6: odd nodes in generation order.
    if (generated) {
        // The order is the borders, then the remaining nodes of the odd rows, then those of the
        // even rows. With R = 5 the list is 1, 6, 11, 13, 9, 2, then 8, 7, then 4: nine odd nodes
        // out of 15.
        std::uint32_t n = 0;
        for (int p = 0; p < 3; ++p)
            for (std::uint32_t j = 1; j < R; j += 2)
                generated[n++] = borderList[p][j];
        for (std::uint32_t y = 1; y < R; y += 2) {
            // Starting at x = 2 and, in the next loop, stopping before x = y leaves out the border
            // nodes already listed; likewise the even rows stop before the last row.
            for (std::uint32_t x = 2; x <= y; x += 2)
                generated[n++] = getIndex(x, y);
            for (std::uint32_t x = 1; x < y; x += 2)
                generated[n++] = getIndex(x, y);
        }
        for (std::uint32_t y = 2; y + 1 < R; y += 2)
            for (std::uint32_t x = 1; x <= y; x += 2)
                generated[n++] = getIndex(x, y);
        CheckCount(generatedCount, n, vertex_count, " generated vertices but got ");
    }
    // Step 7: inner nodes in index order.
    if (inner) {
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < vertex_count; ++i)
            if (vertices[i].border == 255)
                inner[n++] = i;
        CheckCount(innerCount, n, vertex_count, " generated vertices but got ");
    }
    // Step 8: the even nodes and the parent-map nodes they coincide with.
    if (parent_vertex_info) {
        // The parent triangle splits into four halves of side h: top, lower left, lower right and
        // the middle one, which is turned upside down. Source c is the parent-map node under this
        // even node when the map covers quarter c.
        const std::uint32_t h = R / 2;
        std::uint32_t n = 0;
        for (std::uint32_t k = 0; k <= h; ++k) {
            for (std::uint32_t l = 0; l <= k; ++l) {
                TParentVertexInfo& e = parent_vertex_info[n++];
                e.index = getIndex(2 * l, 2 * k);
                e.source[0] = getIndex(l, k);
                e.source[1] = getIndex(l, h + k);
                e.source[2] = getIndex(h + l, h + k);
                // The middle quarter is turned by half a circle, so both coordinates count down.
                // With R = 5, l = 1 and k = 2, node 12 has the sources 4, 11, 13 and 4; the first
                // and last agree because the top and middle quarters share that side.
                e.source[3] = getIndex(h - l, R - 1 - k);
            }
        }
        CheckCount(parentInfoCount, n, vertex_count, " generated vertices but got ");
    }
    // Step 9: child sources through the work table W.
    std::vector<std::uint32_t> w(static_cast<std::size_t>(vertex_count) * 4, 0);
    // Without parent entries the table stays zero and the sources below become 0 instead of
    // parent-map indices. With a nonzero count, both parent_vertex_info and innerParentInfo must
    // be present.
    if (parentInfoCount != 0) {
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < parentInfoCount; ++i) {
            const TParentVertexInfo& e = parent_vertex_info[i];
            QV_ASSERT(parent_vertex_info[i].index < vertex_count);
            for (int c = 0; c < 4; ++c)
                w[static_cast<std::size_t>(e.index) * 4 + c] = e.source[c];
            if (vertices[e.index].border == 255)
                innerParentInfo[n++] = e;
        }
        CheckCount(innerParentCount, n, vertex_count, " generated inner parent vertices but got ");
    }
    // Looks up where parent p lies in the parent map for child c. Parents are even nodes, and the
    // loop above filled a row of the table for each of those. An absent parent stays absent.
    auto mapped = [&](std::uint32_t p, int c) {
        return p == UNSIGNED_UNDEF ? UNSIGNED_UNDEF : w[static_cast<std::size_t>(p) * 4 + c];
    };
    for (std::uint32_t i = 0; i < vertex_count; ++i) {
        TVertexInfo& info = vertices[i];
        if (info.even) {
            // An even node coincides with one parent-map node, so slot 0 alone is used; odd nodes
            // leave slot 0 undefined and list their parents from slot 1 on.
            for (int c = 0; c < 4; ++c) {
                info.childSource[c][0] = w[static_cast<std::size_t>(i) * 4 + c];
                info.childSource[c][1] = UNSIGNED_UNDEF;
                info.childSource[c][2] = UNSIGNED_UNDEF;
                info.childSource[c][3] = UNSIGNED_UNDEF;
            }
            continue;
        }
        QV_ASSERT(info.parent0 == UNSIGNED_UNDEF || info.parent0<vertex_count);
        QV_ASSERT(info.parent1 == UNSIGNED_UNDEF || info.parent1<vertex_count);
        QV_ASSERT(info.parent2 == UNSIGNED_UNDEF || info.parent2<vertex_count);
        // Border nodes use three parents, inner ones four.
        const bool withFifth = info.border == 255 && info.parent3 != UNSIGNED_UNDEF;
        if (withFifth)
            QV_ASSERT(info.parent3<vertex_count);
        for (int c = 0; c < 4; ++c) {
            info.childSource[c][0] = UNSIGNED_UNDEF;
            info.childSource[c][1] = mapped(info.parent0, c);
            info.childSource[c][2] = mapped(info.parent1, c);
            info.childSource[c][3] = mapped(info.parent2, c);
            // Unlike the other slots, this one holds 0 when unused, and 0 is also a real index.
            // Use border and parent3 to tell the cases apart.
            info.childSource[c][4] = withFifth ? w[static_cast<std::size_t>(info.parent3) * 4 + c] : 0;
        }
    }
}

template <class Holder> static void InitOver(Holder& holder, VertexMap& map, std::uint32_t exponent)
{
    // Resetting first keeps lists and counts of an earlier use out of the new map; members not set
    // below keep their defaults, and build skips the optional lists that are null.
    map = VertexMap{};
    map.vertices = holder.vertices;
    map.exponent = exponent;
    map.range = Holder::range;
    map.lastRow = Holder::range - 1;
    map.vertex_count = Holder::vertexCount;
    map.innerCount = Holder::innerCount;
    for (int p = 0; p < 3; ++p) {
        map.borderList[p] = holder.border[p];
        map.parallel[p] = holder.parallel[p];
    }
    map.inner = holder.inner;
    // Must come last, since build reads the sizes and fills the lists assigned above.
    map.build();
}

// The exponent passed on repeats the holder's first template argument by hand, while the sizes
// come from the holder type; change both together.
void VertexMap::Init5(BaseTemplateMap<5, 2>& holder, VertexMap& map)
{
    InitOver(holder, map, 5);
}

void VertexMap::Init6(BaseTemplateMap<6, 1>& holder, VertexMap& map)
{
    InitOver(holder, map, 6);
}

} // namespace Fractal
