// writer_fixture.h - what the OBJ writer and texture export tests share: geometries built in
// memory (sub-geometries, materials, render objects, textures from images), and the written
// files read back as text and as pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "include/image/converter/image_format.h"
#include "include/image/converter/texture_field.h"
#include "tests/include/geometry/converter/obj_fixture.h"

namespace ObjTest {

using Geometry = Zarn::GeometryA<Zarn::StdDef>;
using RenderObject = Zarn::RenderObjectA<Zarn::StdDef>;
using Material = Zarn::MaterialA<Zarn::StdDef>;
using SubGeometry = Zarn::SubGeometryA<Zarn::StdDef>;

/// One vertex of a render object built in a test: position, normal, texture coordinate.
struct V {
    float x, y, z;
    float nx = 0, ny = 0, nz = 1;
    float u = 0, v = 0;
};

class WriterFixture : public ObjFixture {
protected:
    /// Sets the geometry's top-level sub-geometries to the names (identity matrices).
    void Subs(std::initializer_list<const char*> names)
    {
        geometry.sub_geometries.SetSize(0);
        geometry.sub_geometries.SetSize(names.size());
        std::uint64_t i = 0;
        for (const char* name : names)
            geometry.sub_geometries[i++].name = name;
    }
    SubGeometry& Sub(std::uint64_t i) { return geometry.sub_geometries[i]; }

    /// Sets the geometry's materials to the names, each with ambient 0.3, diffuse 0.8, specular 0,
    /// shininess 0.5 and no layers or render objects.
    void Materials(std::initializer_list<const char*> names)
    {
        geometry.materials.SetSize(0);
        geometry.materials.SetSize(names.size());
        std::uint64_t i = 0;
        for (const char* name : names) {
            Material& m = geometry.materials[i++];
            m.name = name;
            for (int c = 0; c < 3; ++c) {
                m.info.ambient[c] = 0.3f;
                m.info.diffuse[c] = 0.8f;
                m.info.specular[c] = 0.0f;
            }
            m.info.shininess = 0.5f;
        }
    }

    /// Appends a render object to material m on target: the vertices in the layout of format and
    /// textured (bit 0: normal), the triangles' indices, then the quads'.
    RenderObject& AddObject(std::uint64_t m, SubGeometry* target, const std::vector<V>& vertices,
                            const std::vector<unsigned>& triangles, const std::vector<unsigned>& quads = {},
                            std::uint32_t format = 1, std::uint16_t textured = 0)
    {
        auto& list = geometry.materials[m].render_objects;
        const std::uint64_t at = list.Count();
        Array<RenderObject, Strategy::Adopt> grown(at + 1);
        for (std::uint64_t i = 0; i < at; ++i)
            Move(grown[i], list[i]);
        list.Adopt(grown);
        RenderObject& ro = list[at];
        ro.sub_geometry = target;
        ro.name = target ? target->name : StringA("loose");
        ro.vertex_format = format;
        ro.textured = textured;
        ro.vertex_count = static_cast<std::uint32_t>(vertices.size());
        const std::uint32_t stride = ro.FloatsPerVertex();
        ro.vertices.SetSize(vertices.size() * stride);
        for (std::uint64_t k = 0; k < vertices.size(); ++k) {
            float* f = ro.vertices.pointer() + k * stride;
            for (std::uint32_t j = 0; j < stride; ++j)
                f[j] = 0;
            const V& v = vertices[k];
            f[0] = v.x, f[1] = v.y, f[2] = v.z;
            if (format & 1)
                f[3] = v.nx, f[4] = v.ny, f[5] = v.nz;
            if (textured)
                f[stride - 2 * textured] = v.u, f[stride - 2 * textured + 1] = v.v;
        }
        ro.triangle_count = static_cast<std::uint32_t>(triangles.size() / 3);
        ro.quad_count = static_cast<std::uint32_t>(quads.size() / 4);
        ro.indices.SetSize(triangles.size() + quads.size());
        std::uint64_t i = 0;
        for (unsigned x : triangles)
            ro.indices[i++] = x;
        for (unsigned x : quads)
            ro.indices[i++] = x;
        return ro;
    }

    /// The worked example's triangle of three vertices with the normal (0, 0, 1).
    std::vector<V> Triangle(float dx = 0) { return {{dx + 0, 0, 0}, {dx + 1, 0, 0}, {dx + 0, 1, 0}}; }

    /// Appends a texture of the given face images (codec 0 fields) to the texture list; its
    /// short name is name padded with blanks.
    Zarn::TTexture& AddTexture(const char* name, const std::vector<RgbImage>& faces)
    {
        auto& list = geometry.texture_list.list;
        const std::uint64_t at = list.Count();
        Array<Zarn::TTexture, Strategy::Adopt> grown(at + 1);
        for (std::uint64_t i = 0; i < at; ++i)
            grown[i].MoveFrom(list[i]);
        list.Adopt(grown);
        Zarn::TTexture& t = list[at];
        t.short_name = Converter::MakeShortName(StringW(StringA(name)));
        t.fields.SetSize(faces.size());
        for (std::uint64_t i = 0; i < faces.size(); ++i)
            EXPECT_GT(TextureField::Encode(faces[i], t.fields[i], 0), 0u) << TextureField::lastError.c_str();
        return t;
    }
    /// Gives material m one layer holding texture.
    void Layer(std::uint64_t m, Zarn::TTexture* texture)
    {
        geometry.materials[m].info.layers.SetSize(1);
        geometry.materials[m].info.layers[0] = Zarn::TLayer{0x2100, 0, texture};
        geometry.materials[m].layer_count = 1;
    }

    bool WriteTo(const std::string& name) { return converter.Write(geometry, Wide(dir / name)); }

    /// The file's bytes, or "<missing>".
    std::string Bytes(const std::string& name) const
    {
        std::ifstream in(dir / name, std::ios::binary);
        if (!in)
            return "<missing>";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    /// The file's lines without their CR LF.
    std::vector<std::string> Lines(const std::string& name) const
    {
        std::vector<std::string> lines;
        std::string text = Bytes(name);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }
    /// The lines of the file that start with prefix.
    std::vector<std::string> LinesStarting(const std::string& name, const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : Lines(name))
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
    /// The picture of a written image file.
    RgbImage Load(const std::string& name) const
    {
        RgbImage image;
        ImageFormat::LoadFromFile(image, Wide(dir / name));
        return image;
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

private:
    static void Move(RenderObject& to, RenderObject& from)
    {
        to.name = from.name;
        to.sub_geometry = from.sub_geometry;
        to.indices.Adopt(from.indices);
        to.triangle_count = from.triangle_count;
        to.quad_count = from.quad_count;
        to.vertices.Adopt(from.vertices);
        to.textured = from.textured;
        to.vertex_count = from.vertex_count;
        to.vertex_format = from.vertex_format;
    }
};

/// The pixels of image as bytes.
inline std::vector<unsigned char> Pixels(const RgbImage& image)
{
    return std::vector<unsigned char>(image.pixels.get(), image.pixels.get() + image.ByteCount());
}

} // namespace ObjTest
