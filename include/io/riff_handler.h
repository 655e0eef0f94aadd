// riff_handler.h - a tree of RIFF-style chunks in memory, read from and written to one file.
//
// A chunk is an 8-byte header (a four-character id and a little-endian u32 payload size) and
// its payload, padded to an even length with one zero byte. The top chunk of a file and every
// "LIST" chunk hold a plain sequence of child chunks; every other chunk holds opaque bytes.
//
// Promises: reading never trusts a size beyond what the file holds (a cut-short file keeps its
// complete chunks and is reported incomplete, also to the warning log), the nesting depth read
// from a file is capped, writing reports every failure (a failed close included) by its result,
// and any tree, however long its child lists, is destroyed without deep recursion.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "include/string/str_class.h"

namespace Riff {

/// A chunk id: four characters as a 32-bit value whose lowest byte is the first character.
using TId = std::uint32_t;

/// The id of a text: at most four characters, stopping at the first zero byte (the rest stay 0).
constexpr TId MakeId(const char* text)
{
    TId id = 0;
    for (int i = 0; i < 4 && text[i] != 0; ++i)
        id |= static_cast<TId>(static_cast<unsigned char>(text[i])) << (8 * i);
    return id;
}

inline constexpr TId idLIST = MakeId("LIST"); ///< container chunk id, 0x5453494C
inline constexpr TId idRIFF = MakeId("RIFF"); ///< id that may carry a form type, 0x46464952
inline constexpr TId idNAME = MakeId("NAME"); ///< predefined id used by the world files
inline constexpr TId idDATA = MakeId("DATA"); ///< predefined id used by the world files

/// Deepest nesting of containers below the top that a file may hold; deeper files are refused.
inline constexpr int maxReadDepth = 256;

/// An upper-case letter, a digit or a blank.
bool IsIdCharacter(char c);

/// Narrows a 64-bit size to u32; above 4294967295 a fatal assertion failure
/// ("Parameter size exceeds maximum allowed RIFF size").
std::uint32_t castSize(std::uint64_t size);

/// Receives one warning line (no line end) about a file that was read; by default the line
/// goes to standard error. Replaceable, e.g. by the game log; called on the reading thread.
using TWarningLog = void (*)(const char* line);
extern TWarningLog warningLog;

/// One node of a chunk tree. Owns its payload, its first child and its next sibling.
class Chunk {
public:
    /// A chunk without children holding a copy of size bytes at data (zeros when data is null).
    explicit Chunk(Chunk* parent = nullptr, TId id = 0, const void* data = nullptr, std::uint64_t size = 0);
    /// Frees the payload and destroys all children and all following siblings, iteratively.
    virtual ~Chunk();
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    /// Replaces the payload by a copy of size bytes at data (zeros when data is null).
    void SetData(const void* data, std::uint64_t size);
    /// Replaces the payload by an uninitialised block of size bytes (pad byte 0) to be filled.
    std::uint8_t* AllocateData(std::uint64_t size);
    /// Appends a new child after the last one; the cursor ends on it. Costs one step after the
    /// previous append or a failed search.
    Chunk* AppendChild(TId id, const void* data = nullptr, std::uint64_t size = 0);
    /// The first child with this id, or null; the cursor is left on it (null and past the last
    /// child when none is found).
    Chunk* FindChild(TId id);

    /// Loads the whole file into this chunk as the top. False when the file cannot be opened.
    /// Throws Except::IO::DriveAccess::FileFormatFault on a size violation or too deep nesting.
    bool FromFile(const StringTemplate<char16_t>& path);
    /// As above; complete tells whether the file held all the chunks its sizes announce
    /// (false: a cut-short file, loaded up to its last complete chunk and logged).
    bool FromFile(const StringTemplate<char16_t>& path, bool& complete);
    /// Loads from the current position of an open file up to its end; same rules as above.
    /// The file stays open. False when the file is null.
    bool FromFile(std::FILE* file, bool& complete);

    /// Recomputes the sizes below this chunk and writes it as the top of a new file ("wb").
    /// False when the file cannot be created, a write or the close fails, or the tree is larger
    /// than 4 GiB; a false result may leave a partial file behind.
    bool ToFile(const StringTemplate<char16_t>& path);
    /// Writes this chunk into an open file; asContainer writes its children instead of its data
    /// whatever its id. False at the first failed write.
    bool ToFile(std::FILE* file, bool asContainer) const;
    /// For a "LIST" chunk (or with asContainer) sets size to the sum of its children's occupied
    /// sizes and returns size + 8; for any other chunk returns its occupied size unchanged.
    std::uint64_t UpdateSize(bool asContainer);

    TId Id() const { return id; }                          ///< the chunk id
    void SetId(TId newId) { id = newId; }                  ///< renames the chunk
    std::uint32_t Size() const { return size; }            ///< payload size as in the header
    const std::uint8_t* Data() const { return data.get(); } ///< payload, or null when empty
    std::uint8_t* Data() { return data.get(); }            ///< payload, or null when empty
    Chunk* FirstChild() const { return first; }            ///< first child, or null
    Chunk* NextSibling() const { return next; }            ///< next chunk under the parent, or null
    Chunk* Parent() const { return parent; }               ///< parent, or null for the top
    Chunk* Cursor() const { return cursor; }               ///< child of the last search or append
    std::int32_t CursorIndex() const { return cursorIndex; } ///< the cursor's position, from 0
    bool IsContainer() const { return id == idLIST; }      ///< holds children when read or written
    /// Bytes the chunk takes in a file: 8 + size + pad byte.
    std::uint64_t OccupiedSize() const { return 8ull + size + (size & 1u); }

private:
    struct ReadContext; ///< the open file being read and how far reading got

    static void DeleteChain(Chunk* pending); ///< deletes a sibling chain and all below, iteratively
    void DestroyChildren();                  ///< deletes all children, clears the cursor
    void ClearCursor();                      ///< no cursor, index 0
    /// Reads this chunk within bound bytes; returns the bytes it consumed, 0 when cut short.
    std::uint64_t Read(ReadContext& ctx, std::uint64_t bound, bool isTop, int depth);
    /// UpdateSize that reports a tree beyond 4 GiB through fits instead of failing fatally.
    std::uint64_t ComputeSize(bool asContainer, bool& fits);
    /// Reads the top from an open file and logs an incomplete file under name.
    bool ReadTop(std::FILE* file, bool& complete, const char* name);

    std::unique_ptr<std::uint8_t[]> data; ///< payload and pad byte; null when both are 0 bytes
    Chunk* first = nullptr;        ///< owned first child
    Chunk* next = nullptr;         ///< owned next sibling
    Chunk* cursor = nullptr;       ///< child where the last search or append stopped
    Chunk* beforeCursor = nullptr; ///< child in front of the cursor, or null
    Chunk* parent = nullptr;       ///< parent chunk, null for the top
    std::int32_t cursorIndex = 0;  ///< position of the cursor among the children
    TId id = 0;                    ///< the chunk id
    std::uint32_t size = 0;        ///< payload size as in the file header
};

} // namespace Riff
