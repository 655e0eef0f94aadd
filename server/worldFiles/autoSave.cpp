// autoSave.cpp - write first, then rotate, then put the new snapshot in place.
#include "server/worldFiles/autoSave.h"

#include "include/filesystem/operations.h"
#include "include/filesystem/path.h"
#include "platform/files.h"
#include "server/worldFiles/snapshotPath.h"
#include "server/worldFiles/worldFile.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace FileIO {

namespace {

constexpr std::uint64_t keptSnapshots = 10;

} // namespace

StringTemplate<char16_t> GetPendingSnapshotPath()
{
    return RuntimeConfig::ConfigFile(StringTemplate<char16_t>("saves/auto/snapshot.new.qrz"));
}

void AutoSave()
{
    const StringTemplate<char16_t> pending = GetPendingSnapshotPath();
    FileSystem::CreateDirectory(FileSystem::ExtractFileDir(pending));
    const StringTemplate<char16_t> newest = GetSnapshotPath(0);
    if (!SaveWorld(pending, newest))
        return;
    if (FileSystem::IsFile(newest)) {
        FileSystem::Delete(GetSnapshotPath(keptSnapshots - 1));
        for (std::uint64_t n = keptSnapshots - 1; n-- > 1;) {
            const StringTemplate<char16_t> from = GetSnapshotPath(n);
            if (FileSystem::IsFile(from))
                FileSystem::Move(from, GetSnapshotPath(n + 1)); // a failed rename is passed over
        }
        // Snapshot 0 keeps its name until the new one replaces it in one step, so a crash
        // in between still leaves a snapshot 0 to resume from; snapshot 1 is a second name.
        const StringTemplate<char16_t> one = GetSnapshotPath(1);
        if (!Platform::LinkFile(FileSystem::SystemPath(newest), FileSystem::SystemPath(one)))
            FileSystem::Move(newest, one);
    }
    if (!Platform::RenameReplace(FileSystem::SystemPath(pending), FileSystem::SystemPath(newest)))
        FileSystem::ReportLastError();
}

} // namespace FileIO
