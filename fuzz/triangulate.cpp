// triangulate.cpp - fuzz target for the ear clipping of polygons.
//
// The first byte gives the corner count (3 to 64) and how the corners are read: as the raw bits
// of floats (NaN, infinities and denormals included) or as small grid coordinates, where
// collinear runs, repeated corners and self-crossings are common. Whatever the points, the
// triangulation ends, emits at most count - 2 triangles, and links only the mesh's own vertices.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "include/geometry/converter/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint64_t count = 3 + data[0] % 62;
    const bool rawFloats = (data[0] & 0x80) != 0;
    std::vector<float> points(2 * count, 0.0f);
    std::size_t at = 1;
    for (float& p : points) {
        if (rawFloats) {
            std::uint32_t bits = 0;
            for (unsigned i = 0; i < 4; ++i, ++at)
                bits |= std::uint32_t{at < size ? data[at] : std::uint8_t{0}} << (8 * i);
            std::memcpy(&p, &bits, sizeof p);
        } else {
            p = static_cast<float>(static_cast<std::int8_t>(at < size ? data[at] : 0) % 8);
            ++at;
        }
    }
    ObjectMath::Mesh<ObjectMath::TDef<float>> mesh;
    ObjectMath::TriangulatePolygon(points.data(), count, mesh);
    QV_FUZZ_CHECK(mesh.vertex_field.Count() == count);
    QV_FUZZ_CHECK(mesh.triangles.Count() <= count - 2);
    const auto* first = mesh.vertex_field.pointer();
    for (const auto& t : mesh.triangles)
        for (const auto* v : t.v)
            QV_FUZZ_CHECK(v >= first && v < first + count);
    return 0;
}
