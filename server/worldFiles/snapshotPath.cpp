// snapshotPath.cpp - the snapshot path.
#include "server/worldFiles/snapshotPath.h"

#include "shared/runtimeConfig/runtimeConfig.h"

namespace FileIO {

// Composes the relative name in narrow characters, then widens it for RuntimeConfig::ConfigFile to
// turn into the full path.
StringTemplate<char16_t> GetSnapshotPath(std::uint64_t n)
{
    // No zero padding: n = 12 gives "saves/auto/snapshot12.qrz".
    const StringTemplate<char> name = StringTemplate<char>("saves/auto/snapshot") +
                                      StringTemplate<char>(static_cast<unsigned long long>(n)) + ".qrz";
    // The name is pure ASCII, so widening it loses nothing.
    return RuntimeConfig::ConfigFile(StringTemplate<char16_t>(name.c_str()));
}

} // namespace FileIO
