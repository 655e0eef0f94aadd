// obj_reader.cpp - Converter::ObjConverter::Read: the OBJ file parsed into the parse state, then
// assembled into the geometry.
//
// Promises:
//   1. Any file gives a geometry or false with last_error; no assertion can fail on any input,
//      no read leaves the file's data or the parsed lists, and memory stays in proportion to the
//      file (generated normals: one per used vertex and smoothing index pair).
//   2. A corner without a valid position reference (an empty or bad token, a literal 0, a
//      reference beyond the list) drops its face with "Warning: face dropped, corner without a
//      valid vertex reference"; the read goes on.
//   3. Within statements runs of blanks and tabs separate the tokens, as every common writer
//      expects (assimp writes "f  1//1 ..."); the keyword may be followed by either.
//   4. No exception leaves Read: a failure there (memory exhausted) is false with its text.
// One thread at a time; the parse state never survives a successful read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "include/except/assert.h"
#include "include/filesystem/path.h"
#include "include/geometry/converter/matrix.h"
#include "include/geometry/converter/mesh.h"
#include "include/geometry/converter/obj_converter.h"
#include "include/string/conversion.h"
#include "platform/memory.h"
#include "platform/stdio_file.h"

namespace Converter {

namespace {

using Vec3 = Math::TVec3<float>;

/// Progress over n items: ReportProgress((k + 1) / n) before item k when k is a multiple of the step.
class Progress {
public:
    Progress(ProgressCallback& callback, std::uint64_t n) : callback(callback), n(n), step(n / 100 ? n / 100 : 1) {}
    void Before(std::uint64_t k)
    {
        if (k % step == 0)
            callback.ReportProgress(static_cast<float>(k + 1) / static_cast<float>(n));
    }

private:
    ProgressCallback& callback;
    std::uint64_t n;
    std::uint64_t step;
};

/// The bytes the reader reads ahead of the line it parses: enough to make each read's call
/// cheap beside its copy, little enough to stay in the cache while its lines are parsed.
constexpr std::uint64_t readChunk = 256u << 10;

StringA Decimal(std::uint64_t v)
{
    return StringA(static_cast<unsigned long long>(v));
}

/// The two in-plane axes of the basis whose second axis is the unit normal n: the others are
/// completed from the seed (|n.y| + 1, n.z, n.x) and normalised, all in float.
void PlaneAxes(const Vec3& n, Vec3& a0, Vec3& a2)
{
    const Vec3 seed{std::fabs(n.y) + 1.0f, n.z, n.x};
    a0 = Math::Cross(seed, n);
    a2 = Math::Cross(n, a0);
    a0 = a0 / Math::Length(a0);
    a2 = a2 / Math::Length(a2);
}

/// The argument of a statement whose keyword ends at from: the rest of the line without the
/// blanks and tabs around it (inner ones are kept: names and paths may hold them).
StringA Argument(const char* from, const char* end)
{
    const char* first = SkipSeparators(from, end);
    const char* last = end;
    while (last > first && IsSeparator(last[-1]))
        --last;
    return StringA(first, static_cast<std::uint64_t>(last - first));
}

using HullVertex = Zarn::SubGeometryA<Zarn::StdDef>::HullMesh::Vertex;
using HullTriangle = Zarn::SubGeometryA<Zarn::StdDef>::HullMesh::Triangle;
using HullQuad = Zarn::SubGeometryA<Zarn::StdDef>::HullMesh::Quad;

/// The pool indices of a group's recently mapped corners, by (section, position, normal, texture
/// coordinate) reference. A corner whose floats are all its own (its normal given, and for a
/// textured section its texture coordinate) is the same vertex each time it recurs, and the pool
/// gives the same vertex the same index on every entry (invariant 5 of the pools: the first
/// entered equal one, and later entries come after it), so a remembered index is exactly the one
/// Enter would return. Fixed size, so forgetting is a counter, not a pass.
class CornerMemo {
public:
    CornerMemo() : entries(size) {}

    /// The remembered index of the corner, or null; a miss leaves the entry to Remember.
    const std::uint32_t* Find(std::uint32_t section, std::uint32_t v, std::uint32_t n, std::uint32_t t)
    {
        last = &entries[Slot(section, v, n, t)];
        if (last->epoch == epoch && last->v == v && last->n == n && last->t == t && last->section == section)
            return &last->index;
        *last = Entry{v, n, t, section, 0, 0};
        return nullptr;
    }
    /// The index of the corner Find missed last.
    void Remember(std::uint32_t index)
    {
        last->index = index;
        last->epoch = epoch;
    }
    /// Forgets every corner (the group's sections are done).
    void Forget()
    {
        if (++epoch == 0) { // after 2^32 groups: wipe the entries once
            std::fill(entries.begin(), entries.end(), Entry{});
            epoch = 1;
        }
    }

private:
    struct Entry {
        std::uint32_t v = 0, n = 0, t = 0, section = 0, epoch = 0, index = 0;
    };
    static constexpr unsigned bits = 12;
    static constexpr std::size_t size = std::size_t{1} << bits;
    static std::size_t Slot(std::uint32_t section, std::uint32_t v, std::uint32_t n, std::uint32_t t)
    {
        const std::uint32_t h = v * 0x9E3779B1u ^ n * 0x85EBCA77u ^ t * 0xC2B2AE3Du ^ section * 0x27D4EB2Fu;
        return (h * 0x9E3779B1u) >> (32 - bits);
    }

    std::vector<Entry> entries;
    Entry* last = nullptr;
    std::uint32_t epoch = 1;
};

/// Asks huge pages for a fresh output block that is about to be written whole. A first touch of
/// a page is dear where the system runs in a virtual machine, and the read's outputs are most of
/// the fresh memory it writes. A smaller block may hold no huge page whole.
template <class A> void AdviseHugePages(A& block)
{
    const std::size_t bytes = static_cast<std::size_t>(block.Count() * sizeof(block[0]));
    if (bytes >= 2 * Platform::hugePageSize)
        Platform::AdviseHugePages(block.pointer(), bytes);
}

/// Copies n records of plain unsigned ints from records into out, after at of them; returns the new at.
std::uint64_t PlaceRecords(Array<unsigned int, Strategy::Primitive>& out, std::uint64_t at, const void* records,
                           std::uint64_t n, unsigned perRecord)
{
    if (n)
        std::memcpy(out.pointer() + at, records, static_cast<std::size_t>(n * perRecord * sizeof(unsigned int)));
    return at + n * perRecord;
}

/// The floats of the pool's vertices in index order (invariant 3 of the pools).
template <class V> Array<float, Strategy::Primitive> PoolFloats(const VertexPool<V>& pool)
{
    static_assert(sizeof(V) % sizeof(float) == 0, "a pooled vertex is its floats");
    Array<float, Strategy::Primitive> floats(pool.Count() * (sizeof(V) / sizeof(float)), UnwrittenBytes{});
    AdviseHugePages(floats);
    if (pool.Count())
        std::memcpy(floats.pointer(), pool.Vertices(), static_cast<std::size_t>(pool.Count() * sizeof(V)));
    return floats;
}

/// Lays the mapped work of section out as its final vertex floats and indices: the textured pool
/// and lists when the section's material has layers (the work then holds no other), else the
/// untextured ones; triangles' corners first, then the quads'.
void LayOut(ObjMaterialSection& section, const ObjSectionWork& work)
{
    static_assert(sizeof(TObjTriangle) == 3 * sizeof(unsigned int) && sizeof(TObjTriangleT) == sizeof(TObjTriangle) &&
                  sizeof(TObjQuad) == 4 * sizeof(unsigned int) && sizeof(TObjQuadT) == sizeof(TObjQuad));
    const bool textured = work.pool_nt.Count() != 0;
    section.vertices = textured ? PoolFloats(work.pool_nt) : PoolFloats(work.pool_n);
    section.vertex_count = textured ? work.pool_nt.Count() : work.pool_n.Count();
    section.triangle_count = textured ? work.triangles_t.Count() : work.triangles.Count();
    section.quad_count = textured ? work.quads_t.Count() : work.quads.Count();
    // Every index is written below: the block needs no zeros first.
    Array<unsigned int, Strategy::Primitive> indices(3 * section.triangle_count + 4 * section.quad_count, UnwrittenBytes{});
    AdviseHugePages(indices);
    std::uint64_t at = 0;
    at = PlaceRecords(indices, at, textured ? static_cast<const void*>(work.triangles_t.pointer())
                                            : static_cast<const void*>(work.triangles.pointer()),
                      section.triangle_count, 3);
    at = PlaceRecords(indices, at, textured ? static_cast<const void*>(work.quads_t.pointer())
                                            : static_cast<const void*>(work.quads.pointer()),
                      section.quad_count, 4);
    QV_ASSERT_EQ(at, indices.Count());
    section.indices.Adopt(indices);
}

bool NotUnit(const Vec3& v)
{
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    return std::fabs(static_cast<double>(squared) - 1.0) > 0.01;
}

} // namespace

// ---------------------------------------------------------------- entry

bool ObjConverter::Read(Zarn::GeometryA<Zarn::StdDef>& geometry, const StringW& path)
{
    try {
        return ReadFile(geometry, path);
    } catch (const std::bad_alloc&) {
        last_error = "Out of memory";
    } catch (const std::exception& e) {
        last_error = StringA("Read failed (") + e.what() + ")";
    } catch (...) {
        last_error = "Read failed";
    }
    try {
        ResetParseState(); // nothing of the failed file is kept
    } catch (...) {
    }
    return false;
}

bool ObjConverter::ReadFile(Zarn::GeometryA<Zarn::StdDef>& geometry, const StringW& path)
{
    folder.SetPath(FileSystem::GetWorkingDirectory());
    if (!folder.ChangeTo(FileSystem::ExtractFileDir(path))) {
        last_error = "Unable to move to file folder";
        return false;
    }
    Platform::File file;
    if (!file.OpenRegular(path.data, path.length)) { // a FIFO or a device is no OBJ file
        last_error = "File not readable";
        return false;
    }
    callback->ReportMessage("Reading data...");
    const std::int64_t length = file.Length();
    if (length <= 0 || length > 0xFFFFFFFFll) { // the size is taken as a 32-bit value
        last_error = "File not readable";
        return false;
    }
    ResetParseState();
    const auto size = static_cast<std::uint64_t>(length);
    // The file is parsed through a window of readChunk bytes that slides over it: every line is
    // handed over whole with its break and the byte after it in view, as if the file lay in
    // memory whole, but the memory held is the window (a line longer than it widens it), not the
    // file. The window holds one byte more for the terminator after the file's last line.
    std::uint64_t capacity = size < readChunk ? size : readChunk;
    std::unique_ptr<char[]> window(new char[capacity + 1]);
    std::uint64_t base = 0;   // the file offset of window[0]
    std::uint64_t filled = 0; // bytes of the file in the window
    // Keeps the bytes from the file offset keep on, moved to the window's start, and reads on
    // until the window is full or the file ends; false when the file ended early.
    const auto refill = [&](std::uint64_t keep) {
        const std::uint64_t kept = base + filled - keep;
        if (kept == capacity) { // one line fills the window: widen it
            std::uint64_t wider = 2 * capacity;
            if (wider > size)
                wider = size;
            std::unique_ptr<char[]> grown(new char[wider + 1]);
            std::memcpy(grown.get(), window.get() + (keep - base), static_cast<std::size_t>(kept));
            window = std::move(grown);
            capacity = wider;
        } else if (kept) {
            std::memmove(window.get(), window.get() + (keep - base), static_cast<std::size_t>(kept));
        }
        base = keep;
        filled = kept;
        const std::uint64_t wanted = std::min(capacity - filled, size - (base + filled));
        const std::size_t got = std::fread(window.get() + filled, 1, static_cast<std::size_t>(wanted), file.Get());
        filled += got;
        return got == wanted;
    };
    if (!refill(0)) { // nothing, or not in one piece
        last_error = "File not readable";
        return false;
    }

    callback->ReportMessage("Parsing");
    const std::uint64_t step = size / 100 ? size / 100 : 1;
    std::uint64_t lastBucket = 0;
    std::uint64_t pos = 0;
    while (pos < size) {
        if (pos / step != lastBucket) {
            lastBucket = pos / step;
            callback->ReportProgress(static_cast<float>(pos) / static_cast<float>(size));
        }
        // Offsets in the window: the line starts at from, its break is sought from q on.
        std::uint64_t from = pos - base;
        std::uint64_t q = from;
        for (;;) {
            const char* data = window.get();
            while (q < filled && data[q] != 13 && data[q] != 10)
                ++q;
            // The break and the byte after it (which may pair with it) must be in view.
            if (base + filled == size || q + 1 < filled)
                break;
            const std::uint64_t scanned = q - from;
            if (!refill(pos)) {
                last_error = "File not readable";
                ResetParseState();
                return false;
            }
            from = 0;
            q = scanned;
        }
        char* data = window.get();
        data[q] = 0; // the break, or the terminator after the data
        parseObjLine(data + from, data + q);
        std::uint64_t next = q + 1;
        if (base + next < size && data[next] == 10) {
            data[next] = 0;
            ++next;
        }
        pos = base + next;
    }
    file.Close();
    window.reset();

    Assemble(geometry);
    callback->ReportMessage("Done");
    ResetParseState();
    return true;
}

void ObjConverter::ResetParseState()
{
    positions.Clear();
    normals.Clear();
    texcoords.Clear();
    groups.Clear();
    materials.Clear();
    textures.Clear();
    material_by_name.Clear();
    group_by_name.Clear();
    group_names.Clear();
    texture_names.Clear();
    current_group = nullptr;
    current_material = nullptr;
    broken_vertex_links = broken_normal_links = broken_texcoord_links = 0;
    smoothing_map.Clear();
    smoothing_map.Set(0, 0);
    current_smoothing = 0;
    smoothing_count = 1;
}

// ---------------------------------------------------------------- statements

void ObjConverter::parseObjLine(char* line, char* end)
{
    const std::uint64_t len = static_cast<std::uint64_t>(end - line);
    if (len == 0)
        return;
    auto startsWith = [&](const char* word) {
        for (std::uint64_t i = 0; word[i]; ++i)
            if (i >= len || line[i] != word[i])
                return false;
        return true;
    };
    switch (line[0]) {
    case 'f':
        if (!current_group || len <= 2)
            return;
        if (!current_material) {
            current_material = materials.Append(new ObjMaterial);
            current_material->name = "nil";
        }
        parseObjFace(line + 2, end);
        return;
    case 'g': {
        const char* from = len > 2 ? SkipSeparators(line + 2, end) : end;
        const StringA key(from, static_cast<std::uint64_t>(end - from));
        if (ObjFaceGroup** found = group_by_name.QueryPointer(key)) {
            current_group = *found;
            Log("continuing existing group '" + current_group->name + "'");
        } else {
            ObjFaceGroup* group = groups.Append(new ObjFaceGroup);
            current_group = group;
            group_by_name.Set(key, group);
            // The name's words joined by "_": each run of blanks and tabs becomes one.
            const StringA trimmed = key.Trimmed();
            StringA name;
            for (const char* p = trimmed.c_str(), *e = p + trimmed.Length(); p < e;) {
                const char* wordEnd = TokenEnd(p, e);
                if (name.IsNotEmpty())
                    name = name + "_";
                name = name + StringA(p, static_cast<std::uint64_t>(wordEnd - p));
                p = SkipSeparators(wordEnd, e);
            }
            if (name.IsEmpty())
                name = "unnamend";
            while (group_names.Contains(name))
                name = name + "0";
            group->name = name;
            Log("starting new group '" + name + "'");
            group_names.Insert(name);
        }
        if (current_material)
            Log("using material '" + current_material->name + "'");
        return;
    }
    case 'm': {
        if (!startsWith("mtllib") || len < 7)
            return;
        const StringW name(Argument(line + 7, end)); // each byte widened to one character
        FileSystem::Entry entry;
        if (folder.FindFile(name, entry, true) && !entry.isFolder)
            LoadObjMaterialLibrary(&entry);
        else
            LoadObjMaterialLibrary(nullptr);
        return;
    }
    case 's': {
        unsigned int n;
        if (!StringConversion::TryParseUInt(len >= 3 ? Argument(line + 2, end).c_str() : "", n))
            return; // "s off" and the like keep the current group
        if (const unsigned int* index = smoothing_map.QueryPointer(n)) {
            current_smoothing = *index;
            Log("smooth group reencountered (" + Decimal(n) + ") - mapped to " + Decimal(*index));
        } else {
            current_smoothing = smoothing_count++;
            smoothing_map.Set(n, current_smoothing);
            Log("smooth group not previously encountered (" + Decimal(n) + ") - mapped to " + Decimal(current_smoothing));
        }
        return;
    }
    case 'u': {
        if (!startsWith("usemtl") || len < 7)
            return;
        const StringA name = Argument(line + 7, end);
        if (ObjMaterial** found = material_by_name.QueryPointer(name)) {
            current_material = *found;
            Log("using material '" + name + "'");
        } else {
            Log("unable to find material '" + name + "'");
        }
        return;
    }
    case 'v':
        if (len < 4)
            return;
        if (IsSeparator(line[1]))
            ParseFloats3(positions, line + 2, end);
        else if (line[1] == 'n')
            ParseFloats3(normals, line + 3, end);
        else if (line[1] == 't')
            ParseFloats2(texcoords, line + 3, end);
        return;
    default:
        return;
    }
}

void ObjConverter::AppendFace(const std::uint32_t* values, const unsigned* order, unsigned count)
{
    TObjFace face;
    for (unsigned k = 0; k < count; ++k) {
        face.v[k] = values[3 * order[k]];
        face.n[k] = values[3 * order[k] + 1];
        face.t[k] = values[3 * order[k] + 2];
    }
    face.smoothing = current_smoothing;
    face.material = current_material;
    current_group->faces.Append(face);
}

void ObjConverter::parseObjFace(char* text, char* end)
{
    corners.Clear();
    char* p = const_cast<char*>(SkipSeparators(text, end));
    while (p < end) {
        char* tokenEnd = const_cast<char*>(TokenEnd(p, end));
        int v = 0, n = 0, t = 0;
        ParseFaceCorner(p, tokenEnd, v, n, t);
        if (v < 0)
            v += static_cast<int>(positions.Count()) + 1;
        if (n < 0)
            n += static_cast<int>(normals.Count()) + 1;
        if (t < 0)
            t += static_cast<int>(texcoords.Count()) + 1;
        if (corners.IsEmpty() || corners[corners.Count() - 3] != static_cast<std::uint32_t>(v)) {
            corners.Append(static_cast<std::uint32_t>(v));
            corners.Append(static_cast<std::uint32_t>(n));
            corners.Append(static_cast<std::uint32_t>(t));
        }
        if (tokenEnd < end)
            *tokenEnd = 0;
        p = const_cast<char*>(SkipSeparators(tokenEnd + (tokenEnd < end ? 1 : 0), end));
    }
    QV_ASSERT1(corners.Count() % 3 == 0, corners.Count()); // "bad buffer state": three values per corner
    const auto c = static_cast<unsigned>(corners.Count() / 3);
    if (c < 3) {
        callback->ReportMessage("broken face encountered (" + Decimal(c) + " segment(s) defined)");
        return;
    }
    for (unsigned k = 0; k < c; ++k) {
        if (corners[3 * k] == 0) {
            callback->ReportMessage("Warning: face dropped, corner without a valid vertex reference");
            return;
        }
    }
    const std::uint32_t* values = corners.pointer();
    static const unsigned identity[4] = {0, 1, 2, 3};
    if (c <= 4) {
        AppendFace(values, identity, c);
        return;
    }
    // A polygon: projected onto the plane of its normal and cut into ears.
    auto position = [&](unsigned k) { return positions[values[3 * k] - 1]; };
    Vec3 normal{0, 0, 0};
    const Vec3 p0 = position(0);
    for (unsigned i = 1; i + 1 < c; ++i)
        normal += Math::Cross(position(i) - p0, position(i + 1) - p0);
    Math::Normalize(normal);
    Vec3 a0, a2;
    PlaneAxes(normal, a0, a2);
    plane.Clear();
    for (unsigned k = 0; k < c; ++k) {
        plane.Append(Math::Dot(a0, position(k)));
        plane.Append(Math::Dot(a2, position(k)));
    }
    if (ObjectMath::TriangulatePolygon(plane.pointer(), c, triangulation)) {
        for (const auto& tri : triangulation.ears) {
            const unsigned order[3] = {static_cast<unsigned>(tri[0]), static_cast<unsigned>(tri[1]),
                                       static_cast<unsigned>(tri[2])};
            AppendFace(values, order, 3);
        }
        return;
    }
    if (log) // the message costs more than the fan below: built only when it is written
        Log("Warning: Triangulation failed for: (n" + normal.ToString() + ") " + Decimal(c));
    for (unsigned j = 1; j + 1 < c; ++j) {
        const unsigned order[3] = {0, j, j + 1};
        AppendFace(values, order, 3);
    }
}

// ---------------------------------------------------------------- assembly

void ObjConverter::Assemble(Zarn::GeometryA<Zarn::StdDef>& geometry)
{
    // 1. Count faces, drop empty groups.
    std::uint64_t faceCount = 0;
    for (ObjFaceGroup* group : groups)
        faceCount += group->faces.Count();
    groups.RemoveIf([this](ObjFaceGroup* group) {
        if (group->faces.IsNotEmpty())
            return false;
        Log("Group '" + group->name + "' has no faces. Erasing...");
        return true;
    });
    const std::uint64_t groupCount = groups.Count();

    // 2. Are the file's normals usable?
    bool generate = normals.IsEmpty();
    for (std::uint64_t t = 0; t < 10 && !generate; ++t)
        generate = NotUnit(normals[normals.Count() * t / 10]);

    // 3. Generated normals: one entry per (vertex, smoothing index) pair in use (invariant 3).
    if (generate) {
        callback->ReportMessage("Provided normals are non-existing or not properly generated.");
        callback->ReportMessage("Generating normals");
        normals.Clear();
        IndexTable<unsigned int, Strategy::Primitive> entryOf;
        Progress progress(*callback, faceCount);
        std::uint64_t k = 0;
        for (ObjFaceGroup* group : groups) {
            Log("calculating normals of group '" + group->name + "'");
            for (TObjFace& face : group->faces) {
                progress.Before(k++);
                const bool quad = face.v[3] != 0;
                const Vec3 p0 = positions[face.v[0] - 1];
                const Vec3 p1 = positions[face.v[1] - 1];
                const Vec3 p2 = positions[face.v[2] - 1];
                Vec3 fn = Math::Cross(p1 - p0, p2 - p0);
                if (quad)
                    fn += Math::Cross(p2 - p0, positions[face.v[3] - 1] - p0);
                for (unsigned c = 0; c < 4; ++c) {
                    if (c == 3 && !quad) {
                        face.n[3] = 0;
                        continue;
                    }
                    const unsigned long long key =
                        (static_cast<unsigned long long>(face.v[c] - 1) << 32) | face.smoothing;
                    bool created = false;
                    unsigned int& entry = entryOf.Enter(key, &created);
                    if (created) {
                        entry = static_cast<unsigned int>(normals.Count());
                        normals.Append(Vec3{0, 0, 0});
                    }
                    normals[entry] += fn;
                    face.n[c] = entry + 1;
                }
            }
        }
        for (Vec3& n : normals) {
            const float squared = Math::Dot(n, n);
            if (squared > 0.0f)
                n = n / std::sqrt(squared);
        }
    }

    // 4. Summary.
    callback->EndPhase();
    callback->ReportMessage("Extracted " + Decimal(positions.Count()) + " vertices, " + Decimal(faceCount) + " faces, " +
                            Decimal(groupCount) + " groups, and " + Decimal(materials.Count()) + " materials");
    if (broken_vertex_links)
        callback->ReportMessage("Broken vertex links encountered: " + Decimal(broken_vertex_links));
    if (broken_normal_links)
        callback->ReportMessage("Broken normal links encountered: " + Decimal(broken_normal_links));
    if (broken_texcoord_links)
        callback->ReportMessage("Broken texcoord links encountered: " + Decimal(broken_texcoord_links));

    // 5. Map faces to material sections.
    callback->ReportMessage("Mapping");
    geometry.sub_geometries.SetSize(groupCount);
    {
        Progress progress(*callback, faceCount);
        std::uint64_t k = 0;
        std::vector<ObjMaterialSection*> groupSections; // the sections of the group being mapped
        std::vector<std::unique_ptr<ObjSectionWork>> works; // works[i] serves groupSections[i]
        CornerMemo memo;
        for (std::uint64_t u = 0; u < groupCount; ++u) {
            ObjFaceGroup* group = groups[u];
            Log("mapping group '" + group->name + "'");
            Zarn::SubGeometryA<Zarn::StdDef>& sub = geometry.sub_geometries[u];
            group->sub_geometry = &sub;
            sub.name = group->name;
            Array<unsigned long long, Strategy::Primitive> index(1);
            index[0] = u;
            geometry.name_index.Set(sub.name, index);
            for (const TObjFace& face : group->faces) {
                progress.Before(k++);
                ObjMaterial* material = face.material;
                if (!material->current_section || material->current_section->group != group) {
                    material->current_section = material->sections.Append(new ObjMaterialSection);
                    material->current_section->group = group;
                    if (works.size() == groupSections.size()) {
                        works.push_back(std::make_unique<ObjSectionWork>());
                        works.back()->ordinal = static_cast<std::uint32_t>(works.size() - 1);
                    }
                    material->current_section->work = works[groupSections.size()].get();
                    groupSections.push_back(material->current_section);
                }
                ObjSectionWork& section = *material->current_section->work;
                const bool textured = material->info.layers.IsNotEmpty();
                const bool quad = face.v[3] != 0;
                const unsigned count = quad ? 4 : 3;
                ObjVertexNT vertex{0, 0, 0, 0, 0, 0, 0, 0};
                std::uint32_t index4[4];
                for (unsigned c = 0; c < count; ++c) {
                    const bool own = face.n[c] && (!textured || face.t[c]);
                    if (own) {
                        // Its floats follow from its references alone (the vertex below keeps the
                        // previous corner's normal or texture coordinate where one is missing).
                        const std::uint32_t t = textured ? face.t[c] : 0;
                        if (const std::uint32_t* known = memo.Find(section.ordinal, face.v[c], face.n[c], t)) {
                            index4[c] = *known;
                            const Vec3& n = normals[face.n[c] - 1];
                            vertex.nx = n.x, vertex.ny = n.y, vertex.nz = n.z;
                            if (textured) {
                                const Math::TVec2<float>& uv = texcoords[face.t[c] - 1];
                                vertex.u = uv.x, vertex.v = uv.y;
                            }
                            continue;
                        }
                    }
                    const Vec3& p = positions[face.v[c] - 1];
                    vertex.x = p.x, vertex.y = p.y, vertex.z = p.z;
                    if (face.n[c]) {
                        const Vec3& n = normals[face.n[c] - 1];
                        vertex.nx = n.x, vertex.ny = n.y, vertex.nz = n.z;
                    }
                    if (textured && face.t[c]) {
                        const Math::TVec2<float>& uv = texcoords[face.t[c] - 1];
                        vertex.u = uv.x, vertex.v = uv.y;
                    }
                    if (textured) {
                        index4[c] = section.pool_nt.Enter(vertex);
                    } else {
                        const ObjVertexN plain{vertex.x, vertex.y, vertex.z, vertex.nx, vertex.ny, vertex.nz};
                        index4[c] = section.pool_n.Enter(plain);
                    }
                    if (own)
                        memo.Remember(index4[c]);
                }
                if (quad) {
                    if (textured)
                        section.quads_t.Append(TObjQuadT{{index4[0], index4[1], index4[2], index4[3]}});
                    else
                        section.quads.Append(TObjQuad{{index4[0], index4[1], index4[2], index4[3]}});
                } else if (textured) {
                    section.triangles_t.Append(TObjTriangleT{{index4[0], index4[1], index4[2]}});
                } else {
                    section.triangles.Append(TObjTriangle{{index4[0], index4[1], index4[2]}});
                }
            }
            // The group's sections are complete: their vertices and indices are laid out, and their
            // works are emptied for the next group's sections.
            for (ObjMaterialSection* section : groupSections) {
                LayOut(*section, *section->work);
                section->work->Clear();
                section->work = nullptr;
            }
            groupSections.clear();
            memo.Forget();
            Log("group '" + group->name + "' mapped");
        }
    }

    // 6. Hand the textures over to the geometry's list.
    geometry.texture_list.list.SetSize(textures.Count());
    geometry.texture_list_ref = &geometry.texture_list;
    {
        std::uint64_t next = 0;
        for (const auto& carrier : textures) {
            if (!carrier.used)
                continue;
            ObjTexture* texture = carrier.value();
            Zarn::TTexture& record = geometry.texture_list.list[next++];
            record.MoveFrom(*texture);
            texture->record = &record;
            if (record.fields.IsNotEmpty())
                Log(Decimal(record.fields[0].Count()));
        }
    }
    callback->EndPhase();

    // 7. Materials without faces go.
    materials.RemoveIf([this](ObjMaterial* material) {
        if (material->sections.Count() != 0)
            return false;
        Log("Material '" + material->name + "' has no sections. erasing...");
        return true;
    });

    // 8. Write the materials and their render objects.
    callback->ReportMessage("Writing materials");
    geometry.materials.SetSize(materials.Count());
    std::uint64_t renderVertices = 0;
    std::uint64_t written = 0;
    std::uint64_t lastReported = 0;
    const std::uint64_t faceStep = faceCount / 100 ? faceCount / 100 : 1;
    for (std::uint64_t b = 0; b < materials.Count(); ++b) {
        ObjMaterial* material = materials[b];
        Log("Writing material '" + material->name + "'");
        Zarn::MaterialA<Zarn::StdDef>& target = geometry.materials[b];
        const std::uint64_t layerCount = material->info.layers.Count();
        const bool textured = layerCount != 0;
        target.layer_count = static_cast<std::uint16_t>(layerCount);
        target.name = material->name;
        target.info.MoveFrom(material->info);
        if (layerCount >= 1) {
            ObjTexture* first = material->color_texture ? material->color_texture : material->bump_texture;
            target.info.layers[0].texture = first ? first->record : nullptr;
        }
        if (layerCount >= 2)
            target.info.layers[1].texture = material->bump_texture ? material->bump_texture->record : nullptr;

        target.render_objects.SetSize(material->sections.Count());
        for (std::uint64_t d = 0; d < material->sections.Count(); ++d) {
            ObjMaterialSection& section = *material->sections[d];
            Log(" Writing section '" + section.group->name + "'");
            Zarn::RenderObjectA<Zarn::StdDef>& ro = target.render_objects[d];
            ro.sub_geometry = section.group->sub_geometry;
            ro.name = ro.sub_geometry->name;
            ro.vertex_format = 1;
            const std::uint64_t vertexCount = section.vertex_count;
            ro.textured = textured ? 1 : 0;
            ro.vertices.Adopt(section.vertices);
            ro.vertex_count = static_cast<std::uint32_t>(vertexCount);
            renderVertices += vertexCount;
            if (generate) {
                const std::uint32_t stride = ro.FloatsPerVertex();
                for (std::uint64_t i = 0; i < vertexCount; ++i) {
                    const Vec3 n{ro.vertices[stride * i + 3], ro.vertices[stride * i + 4], ro.vertices[stride * i + 5]};
                    if (NotUnit(n))
                        callback->ReportMessage("Conversion error: Normal of vertex " + Decimal(i) + " of render object " +
                                                Decimal(d) + " of material " + Decimal(b) + " is not normalized (" +
                                                n.ToString() + ")");
                }
            }
            const std::uint64_t triangleCount = section.triangle_count;
            const std::uint64_t quadCount = section.quad_count;
            ro.indices.Adopt(section.indices);
            if (3 * triangleCount + 4 * quadCount != ro.indices.Count())
                QV_FATAL("triangle Fill exception"); // cannot happen: the array is sized from the counts
            ro.triangle_count = static_cast<std::uint32_t>(triangleCount);
            ro.quad_count = static_cast<std::uint32_t>(quadCount);
            written += triangleCount + quadCount;
            if (written / faceStep > lastReported) {
                lastReported = written / faceStep;
                callback->ReportProgress(static_cast<float>(written) / static_cast<float>(faceCount));
            }
        }
    }

    // 9. The hull of every sub-geometry.
    callback->ReportMessage("Creating geometric hull");
    {
        std::vector<std::int32_t> remap(positions.Count(), -1);
        std::vector<std::uint32_t> touched; // the remap entries to reset for the next group
        VertexPool<PoolVertex> table;
        Buffer128<TPoolTriangle> hullTriangles;
        Buffer128<TPoolQuad> hullQuads;
        Progress progress(*callback, faceCount);
        std::uint64_t k = 0;
        for (std::uint64_t u = 0; u < groupCount; ++u) {
            ObjFaceGroup* group = groups[u];
            Zarn::SubGeometryA<Zarn::StdDef>& sub = geometry.sub_geometries[u];
            Log(Decimal(1241));
            for (std::uint32_t vi : touched)
                remap[vi] = -1;
            touched.clear();
            table.Clear();
            hullTriangles.Clear();
            hullQuads.Clear();
            Log(Decimal(1251));
            for (const TObjFace& face : group->faces) {
                progress.Before(k++);
                const bool quad = face.v[3] != 0;
                std::uint32_t hullIndex[4];
                for (unsigned c = 0; c < (quad ? 4u : 3u); ++c) {
                    const std::uint32_t vi = face.v[c] - 1;
                    if (remap[vi] == -1) {
                        const Vec3& p = positions[vi];
                        remap[vi] = static_cast<std::int32_t>(table.Enter(PoolVertex{p.x, p.y, p.z}));
                        touched.push_back(vi);
                    }
                    hullIndex[c] = static_cast<std::uint32_t>(remap[vi]);
                }
                if (quad)
                    hullQuads.Append(TPoolQuad{{hullIndex[0], hullIndex[1], hullIndex[2], hullIndex[3]}});
                else
                    hullTriangles.Append(TPoolTriangle{{hullIndex[0], hullIndex[1], hullIndex[2]}});
            }
            group->faces.ReleaseStorage(); // its last use: the later groups' records may take its memory
            Log(Decimal(1288));
            sub.hull.Reallocate(1);
            Zarn::SubGeometryA<Zarn::StdDef>::HullMesh& hull = sub.hull[0];
            Math::SetIdentity(sub.local);
            sub.center[0] = sub.center[1] = sub.center[2] = 0.0;
            sub.hull_measure = 1.0;
            sub.unit_factor = 1.0;
            Log(Decimal(1299));
            const std::uint64_t poolCount = table.Count();
            {
                // Each vertex is written whole at its index (invariant 3 of the pools).
                Array<HullVertex, Strategy::Adopt> field(poolCount, UnwrittenBytes{});
                AdviseHugePages(field);
                const PoolVertex* pooled = table.Vertices();
                for (std::uint64_t i = 0; i < poolCount; ++i) {
                    HullVertex vertex;
                    std::memset(static_cast<void*>(&vertex), 0, sizeof vertex); // the padding too
                    vertex.index = i;
                    vertex.position = Vec3{pooled[i].x, pooled[i].y, pooled[i].z};
                    std::memcpy(static_cast<void*>(&field[i]), &vertex, sizeof vertex);
                }
                hull.vertex_field.Adopt(field);
            }
            float box[6] = {0, 0, 0, 0, 0, 0};
            for (std::uint64_t i = 0; i < poolCount; ++i) {
                const Vec3& position = hull.vertex_field[i].position;
                const float c[3] = {position.x, position.y, position.z};
                for (int a = 0; a < 3; ++a) {
                    if (i == 0 || c[a] < box[2 * a])
                        box[2 * a] = c[a];
                    if (i == 0 || c[a] > box[2 * a + 1])
                        box[2 * a + 1] = c[a];
                }
            }
            Log("extracted dimensions of '" + sub.name + "': " + BoxText(box));
            // Halves first: the same value, but a box out to the largest floats has a finite centre.
            const float centre[3] = {box[0] * 0.5f + box[1] * 0.5f, box[2] * 0.5f + box[3] * 0.5f,
                                     box[4] * 0.5f + box[5] * 0.5f};
            if (relocate) {
                for (int a = 0; a < 3; ++a)
                    sub.local[12 + a] = centre[a];
                for (auto& v : hull.vertex_field) {
                    v.position.x = static_cast<float>(static_cast<double>(v.position.x) - centre[0]);
                    v.position.y = static_cast<float>(static_cast<double>(v.position.y) - centre[1]);
                    v.position.z = static_cast<float>(static_cast<double>(v.position.z) - centre[2]);
                }
            } else {
                for (int a = 0; a < 3; ++a)
                    sub.center[a] = centre[a];
            }
            Log(Decimal(1330));
            {
                Array<HullTriangle, Strategy::Adopt> triangles(hullTriangles.Count(), UnwrittenBytes{});
                AdviseHugePages(triangles);
                for (std::uint64_t j = 0; j < hullTriangles.Count(); ++j) {
                    HullTriangle t;
                    std::memset(static_cast<void*>(&t), 0, sizeof t);
                    t.index = j;
                    for (int c = 0; c < 3; ++c)
                        t.v[c] = &hull.vertex_field[hullTriangles[j].i[c]];
                    std::memcpy(static_cast<void*>(&triangles[j]), &t, sizeof t);
                }
                hull.triangles.Adopt(triangles);
            }
            Log(Decimal(1340));
            {
                Array<HullQuad, Strategy::Adopt> quads(hullQuads.Count(), UnwrittenBytes{});
                AdviseHugePages(quads);
                for (std::uint64_t j = 0; j < hullQuads.Count(); ++j) {
                    HullQuad q;
                    std::memset(static_cast<void*>(&q), 0, sizeof q);
                    q.index = j;
                    for (int c = 0; c < 4; ++c) {
                        QV_ASSERT_LT(hullQuads[j].i[c], hull.vertex_field.Count());
                        q.v[c] = &hull.vertex_field[hullQuads[j].i[c]];
                    }
                    std::memcpy(static_cast<void*>(&quads[j]), &q, sizeof q);
                }
                hull.quads.Adopt(quads);
            }
            hull.edges.SetSize(0);
            Log(Decimal(1355));
            if (!hull.valid()) {
                Log(hull.errorStr());
                hull.RemoveDegenerates();
                const bool repaired = hull.valid();
                QV_ASSERT1(repaired, hull.errorStr());
            }
            sub.hull_measure = std::fabs(static_cast<double>(hull.HullMeasure()));
            Log(Decimal(1373));
        }
    }

    // 10. Render vertices relative to their sub-geometry.
    callback->ReportMessage("Relocating/inverting render objects");
    if (relocate) {
        Progress progress(*callback, renderVertices);
        std::uint64_t k = 0;
        for (auto& material : geometry.materials) {
            for (auto& ro : material.render_objects) {
                const double* t = ro.sub_geometry->local + 12;
                const std::uint32_t stride = ro.FloatsPerVertex();
                for (std::uint64_t i = 0; i < ro.vertex_count; ++i) {
                    progress.Before(k++);
                    float* p = ro.vertices.pointer() + stride * i;
                    for (int a = 0; a < 3; ++a)
                        p[a] = static_cast<float>(static_cast<double>(p[a]) - t[a]);
                }
            }
        }
    }

    // 11. Matrices.
    Math::SetIdentity(geometry.root);
    geometry.root_ref = geometry.root;
    geometry.UpdateWorldMatrices();
}

} // namespace Converter
