// pool_export_test.cpp - the export of large vertex pools, whose placement runs on the shared
// worker pool, and the per-thread error text of hull meshes; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "include/geometry/converter/mesh.h"
#include "include/geometry/converter/obj_types.h"

namespace {

TEST(PoolExport, LargePoolsArePlacedByIndexOnTheWorkers)
{
    // Grid coordinates: their raw hashes share the low bits, which the tables must spread.
    const unsigned n = 70000;
    Converter::VertexHashTable<Converter::ObjVertexNT> pool;
    for (unsigned i = 0; i < n; ++i)
        ASSERT_TRUE(pool.SetNew(Converter::ObjVertexNT{float(i % 300), float(i / 300), 0, 0, 0, 1, 0, float(i) * 0.5f}, i));
    Array<Converter::ObjVertexNT, Strategy::Primitive> out;
    Converter::ToArray(pool, out);
    ASSERT_EQ(out.Count(), n);
    for (unsigned i = 0; i < n; ++i) {
        ASSERT_EQ(out[i].x, float(i % 300)) << i;
        ASSERT_EQ(out[i].v, float(i) * 0.5f) << i;
    }
}

TEST(PoolExport, MeshErrorTextsOfThreadsStayApart)
{
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < texts.size(); ++t)
        threads.emplace_back([t, &texts] {
            ObjectMath::Mesh<ObjectMath::TVsDef<float>> mesh;
            mesh.vertex_field.SetSize(3);
            mesh.triangles.SetSize(t + 1);
            for (auto& tri : mesh.triangles)
                tri.v[0] = tri.v[1] = tri.v[2] = &mesh.vertex_field[0];
            for (int i = 0; i < 100; ++i)
                mesh.valid();
            texts[t] = ObjectMath::Mesh<ObjectMath::TVsDef<float>>::errorStr().c_str();
        });
    for (auto& th : threads)
        th.join();
    for (unsigned t = 0; t < texts.size(); ++t)
        EXPECT_EQ(texts[t], "Vertex link 0 of triangle 0 is identical to successor => triangle collapsed");
}

} // namespace
