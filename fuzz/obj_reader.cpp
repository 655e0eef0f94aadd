// obj_reader.cpp - fuzz target for the OBJ reader.
//
// The input is an OBJ file in a folder that holds a fixed material library ("mtllib lib.mtl"
// with colour, transparency and bump maps and a broken image), so statements, libraries,
// textures and the assembly are all reached. Any file ends in a geometry or in false with a text;
// the process never asserts, and every render object's indices lie below its vertex count.
// A geometry that was read is written (OBJ, library and textures into a folder of their own), and
// what was written reads back without a failure.
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "fuzz/mesh_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MeshFuzz::Folder& folder = MeshFuzz::Folder::Get();
    folder.Write("model.obj", data, size);
    Converter::ObjConverter converter;
    Zarn::GeometryA<Zarn::StdDef> geometry;
    if (!converter.Read(geometry, folder.Wide("model.obj"))) {
        QV_FUZZ_CHECK(converter.last_error.IsNotEmpty());
        return 0;
    }
    for (const auto& material : geometry.materials)
        for (const auto& ro : material.render_objects) {
            QV_FUZZ_CHECK(ro.indices.Count() == 3ull * ro.triangle_count + 4ull * ro.quad_count);
            for (unsigned index : ro.indices)
                QV_FUZZ_CHECK(index < ro.vertex_count);
            QV_FUZZ_CHECK(ro.vertices.Count() == std::uint64_t{ro.vertex_count} * ro.FloatsPerVertex());
            QV_FUZZ_CHECK(ro.sub_geometry >= geometry.sub_geometries.pointer() &&
                          ro.sub_geometry < geometry.sub_geometries.pointer() + geometry.sub_geometries.Count());
        }
    for (const auto& sub : geometry.sub_geometries) {
        QV_FUZZ_CHECK(sub.hull.Count() == 1);
        QV_FUZZ_CHECK(sub.hull[0].valid());
    }

    static const bool outReady = std::filesystem::create_directories(folder.path / "out") || true;
    (void)outReady;
    Converter::ObjConverter writer;
    QV_FUZZ_CHECK(writer.Write(geometry, folder.Wide("out/model")));
    Converter::ObjConverter reader;
    Zarn::GeometryA<Zarn::StdDef> again;
    QV_FUZZ_CHECK(reader.Read(again, folder.Wide("out/model.obj")));
    std::uint64_t faces = 0, facesAgain = 0;
    for (const auto& material : geometry.materials)
        for (const auto& ro : material.render_objects)
            faces += std::uint64_t{ro.triangle_count} + ro.quad_count;
    for (const auto& material : again.materials)
        for (const auto& ro : material.render_objects)
            facesAgain += std::uint64_t{ro.triangle_count} + ro.quad_count;
    QV_FUZZ_CHECK(facesAgain <= faces); // merged vertices can only drop degenerate faces, never add any
    return 0;
}
