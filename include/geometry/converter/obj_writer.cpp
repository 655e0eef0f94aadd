// obj_writer.cpp - Converter::ObjConverter::Write: a geometry as an OBJ file and its material
// library.
//
// The geometry's structure is not copied one to one: every vertex goes into world space, equal
// positions, normals and texture coordinates (within 2^-23 per coordinate) are merged over the
// whole geometry in three vertex trees, and each sub-geometry becomes one group holding the
// faces of each material under its "usemtl".
// Invariants of one Write:
//   1. Every face reference points at an element of its tree; the trees and face tables live
//      until Write returns, on every way out.
//   2. A face array holds exactly the triangles and quads of the last render object of its
//      material mapped onto its sub-geometry (a later one replaces an earlier one's faces).
//   3. A render object's vertices are read only after its indices and vertex array were found
//      to fit its counts and layout.
// Files are written in binary mode with CR LF line ends.
#include <cstring>
#include <memory>
#include <string>

#include "include/filesystem/path.h"
#include "include/geometry/converter/binary_tree.h"
#include "include/geometry/converter/obj_converter.h"
#include "include/string/string_file.h"

namespace Converter {

namespace {

using Tree = List::BinaryTree<IndexedPoolVertex, List::OperatorSort>;
using Geometry = Zarn::GeometryA<Zarn::StdDef>;
using SubGeometry = Zarn::SubGeometryA<Zarn::StdDef>;
using RenderObject = Zarn::RenderObjectA<Zarn::StdDef>;

constexpr const char* lineEnd = "\r\n";

StringA Decimal(std::uint64_t v)
{
    return StringA(static_cast<unsigned long long>(v));
}

/// The path cut to 8-bit text (the low byte of each unit).
StringA Narrow(const StringW& text)
{
    return StringA(text);
}

bool EndsWithObj(const StringW& path)
{
    static const char16_t suffix[] = u".obj";
    if (path.Length() < 4)
        return false;
    for (std::uint64_t i = 0; i < 4; ++i)
        if (path[path.Length() - 4 + i] != suffix[i])
            return false;
    return true;
}

/// One statement built in place and written with one call: float texts go in without a string.
class Line {
public:
    Line& operator<<(const char* text)
    {
        const std::size_t n = std::strlen(text);
        Put(text, n);
        return *this;
    }
    Line& operator<<(const StringA& text)
    {
        Put(text.c_str(), text.Length());
        return *this;
    }
    Line& operator<<(float value)
    {
        char digits[64];
        char* first = StringA::floatToStr(value, digits + sizeof digits, digits);
        Put(first, static_cast<std::size_t>(digits + sizeof digits - first));
        return *this;
    }
    Line& operator<<(double value)
    {
        char digits[64];
        char* first = StringA::floatToStr(value, digits + sizeof digits, digits);
        Put(first, static_cast<std::size_t>(digits + sizeof digits - first));
        return *this;
    }
    Line& operator<<(std::uint64_t value)
    {
        char digits[24];
        char* p = digits + sizeof digits;
        do {
            *--p = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        Put(p, static_cast<std::size_t>(digits + sizeof digits - p));
        return *this;
    }
    /// Ends the statement with CR LF and writes it.
    void To(StringFile& file)
    {
        Put(lineEnd, 2);
        file.Write(text.data(), 1, text.size());
        text.clear();
    }

private:
    void Put(const char* p, std::size_t n) { text.append(p, n); }
    std::string text;
};

/// Where a render object's parts lie in one vertex (the stride rule of vertex_format and
/// textured): the normal only when bit 0 is set, the first texture coordinate after every part.
struct Layout {
    std::uint32_t stride = 3;     ///< floats per vertex
    bool hasNormal = false;       ///< bit 0 of vertex_format
    std::uint32_t texcoord = 0;   ///< offset of the first texture-coordinate pair
    bool hasTexcoord = false;     ///< textured is not 0
};

Layout LayoutOf(const RenderObject& ro)
{
    Layout l;
    l.stride = ro.FloatsPerVertex();
    l.hasNormal = (ro.vertex_format & 1u) != 0;
    l.hasTexcoord = ro.textured != 0;
    l.texcoord = l.stride - 2u * ro.textured;
    return l;
}

/// True when every face index lies below vertex_count and the index array holds the faces.
bool IndicesFit(const RenderObject& ro)
{
    const std::uint64_t needed = 3ull * ro.triangle_count + 4ull * ro.quad_count;
    if (ro.indices.Count() < needed)
        return false;
    for (std::uint64_t i = 0; i < needed; ++i)
        if (ro.indices[i] >= ro.vertex_count)
            return false;
    return true;
}

/// p' = c0 x + c1 y + c2 z (+ c3 when translate) over the column-major matrix, in double.
IndexedPoolVertex Transform(const double* m, const float* p, bool translate)
{
    const double x = p[0], y = p[1], z = p[2];
    double r[3];
    for (int a = 0; a < 3; ++a)
        r[a] = m[a] * x + m[4 + a] * y + m[8 + a] * z + (translate ? m[12 + a] : 0.0);
    return IndexedPoolVertex{static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])};
}

/// The working structures of one Write (invariant 1): they go with the call.
struct Mapping {
    Tree positions;
    Tree normals;
    Tree texcoords;
    Array<FaceTable, Strategy::Swap> tables;
};

} // namespace

StringA FaceCountError(std::uint64_t size, std::uint64_t filled)
{
    return StringA(" Critical exception encountered") + "\n  Outfield should be at offset " + Decimal(size) +
           " but is at " + Decimal(filled) + "\n  If the latter is greater then you're lucky to even see this";
}

bool ObjConverter::Write(const Zarn::GeometryA<Zarn::StdDef>& geometry, const StringW& fileName)
{
    const StringW objPath = EndsWithObj(fileName) ? fileName : fileName + u".obj";
    const StringW mtlPath = FileSystem::TrimFileExtension(objPath) + u".mtl";
    const StringA libraryName = "./" + Narrow(FileSystem::ExtractFileNameWithoutExtension(objPath)) + ".mtl";

    // Material library and textures.
    exported_textures.Clear();
    exported_alpha_textures.Clear();
    {
        StringFile library;
        if (!library.Create(mtlPath)) {
            last_error = "Unable to create out file '" + Narrow(mtlPath) + "'";
            return false;
        }
        Line line;
        (line << "# Material library generated for " << Narrow(objPath)).To(library);
        (line << "#").To(library);
        callback->ReportMessage(" Exporting materials...");
        for (const Zarn::MaterialA<Zarn::StdDef>& material : geometry.materials) {
            const Zarn::MaterialInfo& info = material.info;
            (line << "newmtl " << material.name).To(library);
            line << "Ka";
            for (int c = 0; c < 3; ++c)
                line << " " << (static_cast<double>(info.ambient[c]) - 0.1);
            line.To(library);
            line << "Kd";
            for (int c = 0; c < 3; ++c)
                line << " " << info.diffuse[c];
            line.To(library);
            line << "Ks";
            for (int c = 0; c < 3; ++c)
                line << " " << info.specular[c];
            line.To(library);
            (line << "Ns " << (static_cast<double>(info.shininess) * 10.0)).To(library);
            if (info.layers.IsNotEmpty())
                exportTexture(info.layers[0].texture, objPath, library);
            line.To(library); // the empty line after each material
        }
        library.Close();
    }

    // Vertex mapping.
    callback->ReportMessage(" Mapping vertices");
    auto mapping = std::make_unique<Mapping>();
    const std::uint64_t materialCount = geometry.materials.Count();
    mapping->tables.SetSize(materialCount);
    Array<IndexedPoolVertex*, Strategy::Primitive> positionOf, normalOf, texcoordOf;
    for (std::uint64_t e = 0; e < materialCount; ++e) {
        const Zarn::MaterialA<Zarn::StdDef>& material = geometry.materials[e];
        const float m = static_cast<float>(materialCount);
        callback->ReportProgress(static_cast<float>(e) / m);
        const std::uint64_t objects = material.render_objects.Count();
        for (std::uint64_t j = 0; j < objects; ++j) {
            const RenderObject& ro = material.render_objects[j];
            callback->ReportProgress((static_cast<float>(j) / static_cast<float>(objects) + static_cast<float>(e)) / m);
            if (!ro.sub_geometry) {
                callback->ReportMessage("Warning: Render object target '" + ro.name.Trimmed() + "' not linked");
                callback->ReportMessage(" Mapping vertices");
                continue;
            }
            if (ro.indices.IsEmpty())
                continue;
            const Layout layout = LayoutOf(ro);
            // Bad arrays are skipped like an unlinked render object (invariant 3).
            if (!IndicesFit(ro)) {
                callback->ReportMessage("Warning: Render object '" + ro.name.Trimmed() + "' has invalid indices");
                callback->ReportMessage(" Mapping vertices");
                continue;
            }
            if (ro.vertices.Count() < std::uint64_t{ro.vertex_count} * layout.stride) {
                callback->ReportMessage("Warning: Render object '" + ro.name.Trimmed() + "' has invalid vertices");
                callback->ReportMessage(" Mapping vertices");
                continue;
            }
            const double* world = ro.sub_geometry->world;
            positionOf.SetSize(ro.vertex_count);
            normalOf.SetSize(ro.vertex_count);
            texcoordOf.SetSize(ro.vertex_count);
            for (std::uint64_t k = 0; k < ro.vertex_count; ++k) {
                const float* vertex = ro.vertices.pointer() + k * layout.stride;
                positionOf[k] = mapping->positions.Insert(Transform(world, vertex, true)).first;
                normalOf[k] = layout.hasNormal ? mapping->normals.Insert(Transform(world, vertex + 3, false)).first : nullptr;
                texcoordOf[k] = layout.hasTexcoord
                                    ? mapping->texcoords.Insert(IndexedPoolVertex{vertex[layout.texcoord], vertex[layout.texcoord + 1], 0.0f}).first
                                    : nullptr;
            }
            FaceTable& table = mapping->tables[e];
            FaceArray* faces = nullptr;
            if (FaceArray* const* found = table.QueryPointer(ro.sub_geometry)) {
                faces = *found;
            } else {
                faces = new FaceArray;
                table.Set(ro.sub_geometry, faces);
            }
            const std::uint64_t size = std::uint64_t{ro.triangle_count} + ro.quad_count;
            faces->SetSize(size); // invariant 2: what an earlier render object left goes
            std::uint64_t filled = 0;
            auto fill = [&](std::uint64_t first, unsigned corners) {
                TFace face;
                for (unsigned c = 0; c < corners; ++c) {
                    const unsigned index = ro.indices[first + c];
                    face.v[c] = positionOf[index];
                    face.n[c] = normalOf[index];
                    face.t[c] = texcoordOf[index];
                }
                (*faces)[filled++] = face;
            };
            for (std::uint64_t t = 0; t < ro.triangle_count; ++t)
                fill(3 * t, 3);
            const std::uint64_t quadStart = 3ull * ro.triangle_count;
            for (std::uint64_t q = 0; q < ro.quad_count; ++q)
                fill(quadStart + 4 * q, 4);
            if (filled != faces->Count()) { // cannot happen: the array is sized from the same counts
                last_error = FaceCountError(faces->Count(), filled);
                return false;
            }
        }
    }
    positionOf.SetSize(0);
    normalOf.SetSize(0);
    texcoordOf.SetSize(0);
    callback->EndPhase();
    const std::uint64_t v = mapping->positions.Count();
    const std::uint64_t n = mapping->normals.Count();
    const std::uint64_t t = mapping->texcoords.Count();
    const StringA counts = Decimal(v) + " vertices, " + Decimal(n) + " normals, and " + Decimal(t) + " texcoords";
    callback->ReportMessage(" Mapped " + counts);
    callback->ReportMessage(" Exporting vertices");

    // The OBJ file.
    StringFile file;
    if (!file.Create(objPath)) {
        last_error = "Unable to create out file '" + Narrow(objPath) + "'";
        return false;
    }
    Line line;
    (line << "# Object generated for " << Narrow(objPath)).To(file);
    (line << "#").To(file);
    (line << "mtllib " << libraryName).To(file);
    (line << "g").To(file);
    const std::uint64_t total = v + n + t;
    const std::uint64_t step = total / 100 ? total / 100 : 1;
    std::uint64_t written = 0;
    auto walk = [&](Tree& tree, const char* statement, bool withZ) {
        std::uint64_t index = 1;
        for (IndexedPoolVertex* p = tree.First(); p; p = tree.Next()) {
            if (written % step == 0)
                callback->ReportProgress(static_cast<float>(written + 1) / static_cast<float>(total));
            ++written;
            p->index = index++;
            line << statement << p->x << " " << p->y << " ";
            if (withZ)
                line << p->z;
            else
                line << "0";
            line.To(file);
        }
    };
    walk(mapping->positions, "v ", true);
    walk(mapping->normals, "vn ", true);
    walk(mapping->texcoords, "vt ", false);
    (line << "# Mapped " << counts).To(file);
    (line << "#").To(file);
    callback->ReportMessage(" Exporting faces");
    const std::uint64_t subCount = geometry.sub_geometries.Count();
    for (std::uint64_t i = 0; i < subCount; ++i) {
        callback->ReportProgress(static_cast<float>(i) / static_cast<float>(subCount));
        writeGroup(geometry, mapping->tables, geometry.sub_geometries[i], file);
    }
    callback->ReportProgress(1.0f);
    file.Close();
    return true;
}

void ObjConverter::writeGroup(const Zarn::GeometryA<Zarn::StdDef>& geometry, const Array<FaceTable, Strategy::Swap>& tables,
                              const Zarn::SubGeometryA<Zarn::StdDef>& sub, StringFile& file)
{
    Line line;
    (line << "g " << sub.name.Trimmed()).To(file);
    for (std::uint64_t c = 0; c < tables.Count() && c < geometry.materials.Count(); ++c) {
        FaceArray* const* found = tables[c].QueryPointer(&sub);
        if (!found)
            continue;
        (line << "usemtl " << geometry.materials[c].name).To(file);
        for (const TFace& face : **found) {
            line << "f";
            // A missing part is left empty ("3//2"): index 0 is no OBJ index.
            for (unsigned k = 0; k < 4 && face.v[k]; ++k) {
                line << " " << face.v[k]->index;
                if (face.t[k] || face.n[k])
                    line << "/";
                if (face.t[k])
                    line << face.t[k]->index;
                if (face.n[k])
                    line << "/" << face.n[k]->index;
            }
            line.To(file);
        }
    }
    for (const SubGeometry& child : sub.children)
        writeGroup(geometry, tables, child, file);
}

} // namespace Converter
