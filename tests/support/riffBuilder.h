// riffBuilder.h - world files written by hand for the tests of the world file reader: chunk lists
// that a test edits freely (drop a chunk, change a size, add a group), the minimal valid world of
// each version, a Kelmite faction group, and the chunk boundaries of a written file.
//
// The builder writes through the library's own chunk tree, so only what the test puts into the
// lists is in the file; it knows nothing of the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/io/riff_handler.h"
#include "include/string/str_class.h"
#include "shared/kelmite/kelmite.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/grid_setups.h"

namespace RiffTest {

/// One chunk: its id and its data. A LIST's children are given by the nested list.
struct ChunkSpec {
    Riff::TId id = 0;
    std::vector<std::uint8_t> data;
    std::vector<ChunkSpec> children; ///< for a LIST
};
using ChunkList = std::vector<ChunkSpec>;

/// A chunk holding the value raw.
template <class T> ChunkSpec Raw(const char* id, const T& value)
{
    ChunkSpec c{Riff::MakeId(id), std::vector<std::uint8_t>(sizeof value), {}};
    std::memcpy(c.data.data(), &value, sizeof value);
    return c;
}
/// A chunk holding the text without terminating zero.
inline ChunkSpec Text(const char* id, const std::string& text)
{
    return ChunkSpec{Riff::MakeId(id), std::vector<std::uint8_t>(text.begin(), text.end()), {}};
}
/// An empty chunk.
inline ChunkSpec Empty(const char* id)
{
    return ChunkSpec{Riff::MakeId(id), {}, {}};
}
/// A LIST of the children.
inline ChunkSpec List(ChunkList children)
{
    return ChunkSpec{Riff::idLIST, {}, std::move(children)};
}
/// A group: the NAME with its u16 tag and the LIST of its chunks, appended to out.
inline void Group(ChunkList& out, std::uint16_t tag, ChunkList chunks)
{
    out.push_back(Raw("NAME", tag));
    out.push_back(List(std::move(chunks)));
}

/// The first chunk with the id in the list, or null.
inline ChunkSpec* Find(ChunkList& list, const char* id)
{
    for (ChunkSpec& c : list)
        if (c.id == Riff::MakeId(id))
            return &c;
    return nullptr;
}
/// Removes every chunk with the id from the list.
inline void Erase(ChunkList& list, const char* id)
{
    std::erase_if(list, [&](const ChunkSpec& c) { return c.id == Riff::MakeId(id); });
}
/// Replaces the chunk of the same id as the given one, or appends the given one.
inline void Put(ChunkList& list, ChunkSpec spec)
{
    for (ChunkSpec& c : list)
        if (c.id == spec.id) {
            c = std::move(spec);
            return;
        }
    list.push_back(std::move(spec));
}

/// 41 family chunks of the id, each one run of the content over the whole family.
inline ChunkList Families(const char* id, std::uint8_t content)
{
    ChunkList out;
    for (std::uint32_t f = 0; f < 41; ++f) {
        const Grid::TypeDeltaBlock run{Grid::Setup<6>::FamilyCellCount(f) * Grid::CellStack::Range, {content}};
        out.push_back(Raw(id, run));
    }
    return out;
}

/// The chunks of a world group for the version: the ones every version requires, and "VARC"
/// (empty) above 1041 or the required single setting chunks otherwise.
inline ChunkList WorldGroup(std::uint32_t version)
{
    unsigned char id[16] = {0x57, 0x4F, 0x52, 0x4C, 0x44};
    const std::uint32_t round[2] = {7, 0};
    unsigned char planet[52] = {1};
    ChunkList out{Raw("WDID", id), Raw("RNDN", round), Raw("WCFG", planet)};
    if (version > 1041) {
        out.push_back(Text("VARC", ""));
    } else {
        out.push_back(Raw("CLGM", std::uint8_t{0}));
        out.push_back(Raw("GOAL", std::uint16_t{0}));
        out.push_back(Raw("STBS", std::uint8_t{0}));
        out.push_back(Raw("BSRQ", std::uint8_t{0}));
    }
    return out;
}

/// A Kelmite faction group's chunks: grid id, the units, id (first byte idByte), token,
/// name and 41 known families of Unknown.
inline ChunkList KelmiteFaction(std::uint8_t gridID, const std::vector<Kelmites::Kelmite>& units,
                                unsigned char idByte)
{
    unsigned char id[16] = {idByte, 0x4B};
    unsigned char token[32] = {idByte, 0x54};
    ChunkSpec tech{Riff::MakeId("TECH"), std::vector<std::uint8_t>(units.size() * sizeof(Kelmites::Kelmite)), {}};
    if (!units.empty())
        std::memcpy(tech.data.data(), units.data(), tech.data.size());
    ChunkList out{Raw("TFGI", gridID), tech, Raw("ID  ", id), Text("NAME", "kel"), Raw("ACTK", token)};
    for (ChunkSpec& c : Families("WTCK", 0))
        out.push_back(std::move(c));
    return out;
}

/// A whole world file: the leading chunks and the groups in file order.
struct WorldFile {
    ChunkList lead;      ///< "VERS", "WCTC"
    ChunkList world;     ///< the world group's chunks
    bool worldGroup = true; ///< the world group is written
    bool stores = true;  ///< both voxel groups, every family one run of Granite
    std::vector<ChunkList> factions; ///< faction groups' chunks
    ChunkList extra;     ///< chunks appended to the root after the groups

    /// The minimal valid file of the version.
    explicit WorldFile(std::uint32_t version = 1045)
        : lead{Raw("VERS", version), Raw("WCTC", std::uint32_t{13})}, world(WorldGroup(version))
    {
    }

    /// The root's children in file order.
    ChunkList Root() const
    {
        ChunkList root = lead;
        if (worldGroup)
            Group(root, 0x0001, world);
        if (stores) {
            Group(root, 0x0801, Families(" WTC", Grid::CellStack::CompactCell::Granite));
            Group(root, 0x0C01, Families(" WTC", Grid::CellStack::CompactCell::Granite));
        }
        for (const ChunkList& f : factions)
            Group(root, 0x1401, f);
        for (const ChunkSpec& c : extra)
            root.push_back(c);
        return root;
    }
};

/// Appends the specs to a chunk of the library's tree.
inline void Append(Riff::Chunk& parent, const ChunkList& specs)
{
    for (const ChunkSpec& s : specs) {
        Riff::Chunk* c = parent.AppendChild(s.id, s.data.empty() ? nullptr : s.data.data(), s.data.size());
        if (s.id == Riff::idLIST)
            Append(*c, s.children);
    }
}

/// The bytes of a file whose root "RIFF" holds the chunks.
inline std::vector<std::uint8_t> Bytes(const ChunkList& rootChildren, const std::string& scratchPath)
{
    Riff::Chunk root(nullptr, Riff::idRIFF);
    Append(root, rootChildren);
    root.ToFile(StringTemplate<char16_t>(scratchPath.c_str()));
    std::ifstream in(scratchPath, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// Writes bytes into the file at path.
inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count));
}

/// Writes the world file to path.
inline void Write(const WorldFile& file, const std::string& path)
{
    const std::vector<std::uint8_t> bytes = Bytes(file.Root(), path);
    (void)bytes;
}

/// Every offset at which a chunk of the file begins or ends, the root's own included, in
/// increasing order without repeats.
inline std::vector<std::size_t> ChunkBoundaries(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::size_t> out;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    struct Walker {
        static void Walk(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to,
                         std::vector<std::size_t>& out, const decltype(u32)& read)
        {
            for (std::size_t at = from; at + 8 <= to;) {
                const std::uint32_t size = read(at + 4);
                const std::size_t end = at + 8 + size + (size & 1u);
                out.push_back(at);
                if (read(at) == Riff::idLIST)
                    Walk(b, at + 8, at + 8 + size, out, read);
                out.push_back(end);
                at = end;
            }
        }
    };
    out.push_back(0);
    Walker::Walk(bytes, 8, bytes.size(), out, u32);
    out.push_back(bytes.size());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace RiffTest
