// obj_converter.h - the Wavefront OBJ converter object: its statement buffers, groups, materials,
// textures and tables, the number parsers of the statements, and its log.
//
// The program's one converter is Converter::ObjConverter::Instance(), built on first use; neither
// program calls it in its own flow. One thread uses a converter at a time; it has no lock.
// Promises:
//   1. ParseFloats3 and ParseFloats2 take any text: they append exactly one record, an
//      unparsable token (also a NaN or an infinity) gives 0, missing components are 0 and extra
//      tokens are ignored. Runs of blanks and tabs separate the tokens (IsSeparator).
//   2. ParseFaceCorner takes any text: a missing or unparsable part gives 0, and a reference
//      whose absolute value exceeds the records read so far gives 0 and is counted as broken.
//   3. Log writes only when a log file is set.
// Between conversions the converter keeps its buffers and tables; a read empties them first.
#pragma once

#include <cstdint>

#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/filesystem/entry.h"
#include "include/filesystem/folder.h"
#include "include/geometry/converter/mesh.h"
#include "include/geometry/converter/obj_types.h"
#include "include/io/log.h"
#include "include/math/vector.h"
#include "include/math/vector2.h"
#include "include/string/str_class.h"

class StringFile;

namespace Converter {

/// How a conversion reports progress; the default object does nothing.
class ProgressCallback {
public:
    virtual ~ProgressCallback() = default;
    virtual void ReportMessage(const StringA& text) { (void)text; } ///< a status text
    virtual void ReportProgress(float fraction) { (void)fraction; } ///< 0 .. 1 of the current phase
    virtual void EndPhase() {}                                      ///< a phase ended
    virtual void BeginPhase() {}                                    ///< a phase begins
};

/// The largest material library the reader takes, in bytes.
inline constexpr std::uint64_t maxLibraryBytes = 16ull << 20;

/// Runs of blanks and tabs separate the tokens of OBJ and MTL statements.
inline bool IsSeparator(char c)
{
    return c == ' ' || c == '\t';
}
/// The first character of [p, end) that is no separator (end when none is).
const char* SkipSeparators(const char* p, const char* end);
/// The first separator of [p, end) (end when none is).
const char* TokenEnd(const char* p, const char* end);

/// Appends one (x, y, z) parsed from the text [text, end) to buffer (promise 1).
void ParseFloats3(Container::BasicBuffer<Math::TVec3<float>, Strategy::Primitive>& buffer, const char* text,
                  const char* end);
/// Appends one (u, v) parsed from [text, end) to buffer (promise 1).
void ParseFloats2(Container::BasicBuffer<Math::TVec2<float>, Strategy::Primitive>& buffer, const char* text,
                  const char* end);

/// "(" min x ", " min y ", " min z ") - (" max x ", " max y ", " max z ")" of a box stored per
/// axis as minimum and maximum (min x, max x, min y, max y, min z, max z).
StringA BoxText(const float box[6]);

/// h = h * 17 + f over the byte arrays, f the one-at-a-time hash of an array's signed bytes
/// (a += byte, a *= 1025, a ^= a >> 6; then f = a * 9, f ^= f >> 11, f *= 32769); 0 for none.
std::uint64_t HashTextureFields(const Array<Zarn::FieldBytes, Strategy::Adopt>& fields);
/// The 8 characters of a short name without trailing blanks (the first is always kept), ended at
/// the first zero character.
StringA ShortNameToString(std::uint64_t shortName);
/// Makes the next name: a digit run at the end counts up ("tex9" -> "tex10", "abcdefg9" ->
/// "abcdef10"), a name without one gets a "0" appended, or its last character replaced when full.
void IncrementShortName(std::uint64_t& shortName);
/// The short name of text: its first 8 characters' low bytes, padded with blanks.
std::uint64_t MakeShortName(const StringW& text);

/// The text of a failed face count check of the writer: filled faces differ from the size of
/// the face array they were filled into.
StringA FaceCountError(std::uint64_t size, std::uint64_t filled);

/// Base of the converters: read a geometry from a file, write one into a file.
class Root {
public:
    /// Fills geometry from the file at path; false with a text in the converter's error field.
    virtual bool Read(Zarn::GeometryA<Zarn::StdDef>& geometry, const StringW& path) = 0;
    /// Writes geometry into the file fileName names; false with a text in the error field.
    virtual bool Write(const Zarn::GeometryA<Zarn::StdDef>& geometry, const StringW& fileName) = 0;
    virtual ~Root() = default;
};

/// The converter of Wavefront OBJ files and their MTL libraries.
///
/// Read, in order: enter the file's folder, read the file whole, parse it line by line into the
/// parse state (statements: v, vn, vt, f, g, s, usemtl, mtllib), then assemble the geometry (drop
/// empty groups, check or generate normals, map faces to material sections, hand textures over,
/// drop unused materials, write render objects, build and check every group's hull, relocate,
/// set the matrices), and empty the parse state again.
/// Invariants of the parse state:
///   1. Every face's position references lie in 1 .. positions; faces with a corner without a
///      valid position reference are dropped while parsing, with a warning.
///   2. Every normal and texture-coordinate reference of a face is 0 or lies in its list.
///   3. Generated normals are one entry per (vertex, smoothing index) pair that a face uses, so
///      their number is bounded by the corners read, whatever the smoothing numbers.
class ObjConverter : public Root {
public:
    /// Empty buffers and tables, relocate on, the default callback, no log.
    ObjConverter();
    ObjConverter(const ObjConverter&) = delete;
    ObjConverter& operator=(const ObjConverter&) = delete;
    ~ObjConverter() override;

    /// The program's converter, built on first use.
    static ObjConverter& Instance();

    /// Reads the OBJ file at path into geometry; false with last_error "Unable to move to file
    /// folder" or "File not readable" (the geometry is then untouched; a FIFO or a device is not
    /// readable), or, when the read fails on the way (memory exhausted), "Out of memory" or
    /// "Read failed (" + the text + ")" with the geometry possibly partly filled. No exception
    /// leaves Read.
    bool Read(Zarn::GeometryA<Zarn::StdDef>& geometry, const StringW& path) override;
    /// Writes geometry as an OBJ file (fileName, ".obj" appended unless it ends so) with its
    /// material library beside it (".mtl") and the textures of the materials' first layers as
    /// BMP files in the same folder. Promises of the writer:
    ///   1. The library, then the texture files, then the OBJ file are written; a file that
    ///      cannot be created gives false with "Unable to create out file '" + path + "'".
    ///   2. Positions (in world space), normals and texture coordinates are merged within 2^-23
    ///      over the whole geometry and written in ascending x, y, z.
    ///   3. A render object that is not linked, or whose indices or vertex array do not fit its
    ///      counts, is skipped with a warning; nothing is read outside its arrays.
    ///   4. Texture problems are messages; they never make Write fail.
    /// A failed write into a file throws the file's DataWriteFault out of Write.
    bool Write(const Zarn::GeometryA<Zarn::StdDef>& geometry, const StringW& fileName) override;
    /// Writes the "g" line of sub and the faces the tables hold for it, then its children's.
    void writeGroup(const Zarn::GeometryA<Zarn::StdDef>& geometry, const Array<FaceTable, Strategy::Swap>& tables,
                    const Zarn::SubGeometryA<Zarn::StdDef>& sub, StringFile& file);
    /// Exports texture (null: nothing) as BMP files beside objPath and writes its map statements
    /// into the open library file; every problem is a message.
    void exportTexture(const Zarn::TTexture* texture, const StringW& objPath, StringFile& file);

    /// Empties the parse state: lists, groups, materials, textures and tables; smoothing 0 -> 0.
    void ResetParseState();
    /// Handles one line [line, end) (end points at its terminating zero).
    void parseObjLine(char* line, char* end);
    /// Parses the corners of one face statement (the text after "f ") into the current group.
    void parseObjFace(char* text, char* end);

    /// Reads the material library of entry (null: nothing) into materials and textures.
    void LoadObjMaterialLibrary(const FileSystem::Entry* entry);
    /// The full path of the image a map statement names, found in folder; empty when none.
    StringW ParseMapStatement(const StringA& line, const FileSystem::Folder& folder, float scale[3]);
    /// The texture of a colour and a transparency map (shared by key), or null.
    ObjTexture* ImportColorTexture(const StringW& colorPath, const StringW& alphaPath);
    /// The texture of a bump map (shared by key), or null.
    ObjTexture* ImportBumpTexture(const StringW& bumpPath);

    /// Splits one face corner [text, end) at "/" into position, texture-coordinate and normal
    /// references (promise 2); negative references are left as they are.
    void ParseFaceCorner(const char* text, const char* end, int& v, int& n, int& t);
    /// "OBJ: " and text through the log, when one is set (promise 3).
    void Log(const StringA& text);

    StringA last_error;                   ///< text of the last failed Read or Write
    ProgressCallback default_callback;    ///< does nothing
    ProgressCallback* callback;           ///< the callback in use
    bool relocate = true;                 ///< centre every sub-geometry on its hull's box

    Buffer128<Math::TVec3<float>> positions; ///< "v" records in file order
    Buffer128<Math::TVec3<float>> normals;   ///< "vn" records
    Buffer128<Math::TVec2<float>> texcoords; ///< "vt" records
    FileSystem::Folder folder;               ///< the OBJ file's folder; "mtllib" names resolve in it

    OwnedList<ObjFaceGroup> groups;          ///< in creation order
    ObjFaceGroup* current_group = nullptr;   ///< receives faces, or null
    std::uint32_t current_smoothing = 0;     ///< dense index of the current smoothing group
    std::uint32_t smoothing_count = 0;       ///< dense indices given out
    IndexTable<unsigned int, Strategy::Primitive> smoothing_map; ///< smoothing number -> dense index

    OwnedList<ObjMaterial> materials;                    ///< in creation order
    StringTable<ObjMaterial*, Strategy::Primitive> material_by_name; ///< name -> material
    StringTable<ObjFaceGroup*, Strategy::Primitive> group_by_name;   ///< name -> group
    GenericHashSet<StringA, StdHash, Strategy::Swap> group_names;    ///< group names given out
    GenericHashSet<StringA, StdHash, Strategy::Swap> texture_names;  ///< texture short names given out
    ObjMaterial* current_material = nullptr;                         ///< used by new faces, or null
    /// Texture key -> texture: colour map path + "|" + transparency map path, or the bump map path.
    GenericHashContainer<StringW, ObjTexture, StdHash, Strategy::Swap> textures;

    std::uint32_t broken_vertex_links = 0;   ///< corners whose position reference was out of range
    std::uint32_t broken_normal_links = 0;   ///< ... normal reference
    std::uint32_t broken_texcoord_links = 0; ///< ... texture-coordinate reference

    /// Texture record -> the colour file written for its face 0 during the current Write.
    PointerTable<StringA, Strategy::Swap> exported_textures;
    /// Texture record -> its alpha file, recorded before that file is written.
    PointerTable<StringA, Strategy::Swap> exported_alpha_textures;

    LogFile* log = nullptr; ///< where Log writes, or null

private:
    /// Read without its guard: may throw (memory exhausted).
    bool ReadFile(Zarn::GeometryA<Zarn::StdDef>& geometry, const StringW& path);
    /// The assembly of the parsed state into geometry (the second pass of Read).
    void Assemble(Zarn::GeometryA<Zarn::StdDef>& geometry);
    /// Appends one face of the corners at the given places of the corner buffer.
    void AppendFace(const std::uint32_t* corners, const unsigned* order, unsigned count);
    /// Makes the short name of a new texture unique and enters it in texture_names.
    void GiveUniqueName(ObjTexture& texture, const StringW& source);
    /// Finishes the library's current material: imports its textures and gives it its layers.
    void FinishMaterial(ObjMaterial* material, const StringW& color, const StringW& alpha, const StringW& bump);

    Container::Buffer<std::uint32_t, 128, Strategy::Primitive> corners; ///< three values per corner of the face being parsed
    Container::Buffer<float, 128, Strategy::Primitive> plane; ///< the polygon being cut, projected onto its plane
    ObjectMath::Triangulation triangulation;                  ///< the ear clipping's work for every polygon
};

} // namespace Converter
