// worldAccessMap.h - the access tokens of the worlds this client played, one per world, and their
// file "worldAccess.m32" in the per-user folder.
//
// The file is a run of 48-byte records, no header and no count: the 16 bytes of a world id, then
// the 32 bytes of its token, both as they lie in memory. The platform offers no per-user data
// protection here, so the file rests in that plain form and is only kept private: it is written
// with mode 0600, into a temporary file beside it that then replaces it.
//
// Promises:
//   1. A token is never logged or shown: the log lines name a world by its id text only.
//   2. Load of a missing or unreadable file leaves the map empty and logs nothing; a file that
//      opens replaces the map by its records, a later record of a world replacing an earlier one;
//      a trailing piece shorter than a record is skipped with one Uncommon line, the records
//      before it kept.
//   3. Save writes every entry, or, when the file cannot be written, logs "Unable to write to
//      world access map" (NonFatalError) and leaves the old file whole; the map in memory is
//      never changed by a save.
// Main thread only.
#pragma once

#include <cstdint>

#include "include/container/hashtable.h"
#include "include/string/str_class.h"
#include "shared/uniqueID/uniqueID.h"

namespace Network {

class WorldAccessMap {
public:
    using Table = GenericHashTable<TUniqueID, CryptographicID, StdHash, Strategy::Primitive, Strategy::Primitive>;

    static constexpr std::uint64_t recordSize = sizeof(TUniqueID) + sizeof(CryptographicID);

    /// The token stored for world, or null.
    const CryptographicID* Find(const TUniqueID& world) const { return table.QueryPointer(world); }
    /// Stores token for world, replacing the one before.
    void Store(const TUniqueID& world, const CryptographicID& token) { table.Set(world, token); }
    /// Entries held.
    std::uint64_t Count() const { return table.Count(); }
    /// Forgets every entry.
    void Clear() { table.Clear(); }

    /// Reads the file at path (promise 2).
    void Load(const StringTemplate<char16_t>& path);
    /// Writes the map to the file at path (promise 3); false when it could not be written.
    bool Save(const StringTemplate<char16_t>& path) const;

    /// "worldAccess.m32" in the per-user folder.
    static StringTemplate<char16_t> FilePath();

private:
    Table table;
};

} // namespace Network
