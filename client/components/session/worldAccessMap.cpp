// worldAccessMap.cpp - the world access map and its file (see worldAccessMap.h).
#include "client/components/session/worldAccessMap.h"

#include <cstring>

#include "include/filesystem/path.h"
#include "platform/files.h"
#include "platform/stdio_file.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Network {

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;

// Splits one record at a fixed offset: bytes 0 to 15 are copied into the id and bytes 16 to 47
// into the token. The caller must pass a full record, since both copies run without a length
// check. Storing through the map lets a repeated world overwrite its earlier token.
void Insert(WorldAccessMap& map, const unsigned char* record)
{
    TUniqueID world;
    CryptographicID token;
    std::memcpy(world.bytes, record, sizeof world.bytes);
    std::memcpy(token.bytes, record + sizeof world.bytes, sizeof token.bytes);
    map.Store(world, token);
}

void LogLoaded(std::uint64_t entries, std::uint64_t tail)
{
    if (tail != 0)
        Logging::Log({Severity::Uncommon, 0}, "World access map: skipped a damaged last record of " +
                                                  Text(tail) + " byte(s)");
    Logging::Log({Severity::Common, 0}, "World access map imported. " + Text(entries) + " entry/ies loaded.");
}

} // namespace

StringTemplate<char16_t> WorldAccessMap::FilePath()
{
    return RuntimeConfig::ConfigFile(u"worldAccess.m32");
}

void WorldAccessMap::Load(const StringTemplate<char16_t>& path)
{
    Platform::File file(path.c_str(), path.Length(), "rb");
    if (!file.IsOpen())
        return;
    table.Clear();
    unsigned char record[recordSize];
    std::uint64_t tail = 0;
    for (;;) {
        // With an element size of 1 the result is a byte count, so a short read gives the tail's
        // length. A file of 100 bytes yields two records and a tail of 4; one of 96 bytes ends on
        // a read of 0 and reports no tail.
        const std::size_t got = std::fread(record, 1, sizeof record, file.Get());
        if (got == sizeof record) {
            Insert(*this, record);
            continue;
        }
        tail = got;
        break;
    }
    LogLoaded(table.Count(), tail);
}

bool WorldAccessMap::Save(const StringTemplate<char16_t>& path) const
{
    const StringTemplate<char16_t> temporary = path + ".tmp";
    bool ok = false;
    {
        Platform::File file;
        if (file.OpenPrivate(temporary.c_str(), temporary.Length())) {
            ok = true;
            for (const Table::Carrier& c : table) {
                // The walk visits the table's free slots too, and those hold no entry to write.
                if (!c.used)
                    continue;
                // Once a write fails, ok stays false and the remaining writes are skipped.
                ok = ok && std::fwrite(c.key.bytes, sizeof c.key.bytes, 1, file.Get()) == 1;
                ok = ok && std::fwrite(c.value().bytes, sizeof c.value().bytes, 1, file.Get()) == 1;
            }
            // The call stands left of && so that it runs even after a failed write, as does the
            // close below. Flushing before the rename keeps the new name from pointing at data not
            // yet on disk.
            ok = file.FlushToDisk() && ok;
            ok = file.Close() && ok; // a full disk often shows only here
        }
    }
    // The block above has ended, so the file is closed before it is renamed. After any failure the
    // rename is skipped and the old file stays.
    ok = ok && Platform::RenameReplace(FileSystem::SystemPath(temporary), FileSystem::SystemPath(path));
    if (!ok) {
        Platform::RemoveFile(FileSystem::SystemPath(temporary));
        Logging::Log({Severity::NonFatalError, 0}, "Unable to write to world access map");
        return false;
    }
    Logging::Log({Severity::Common, 0}, "Updated world access map");
    return true;
}

} // namespace Network
