// dataFolder.cpp - the client's data folder holds its resources.
#include "client/dataFolder.h"

#include "shared/runtimeConfig/dataFolder.h"

namespace Client {

StringTemplate<char16_t> FindDataFolder(const StringTemplate<char16_t>& programPath)
{
    return RuntimeConfig::FindDataFolder(programPath, {u"/resources", true, "client data folder"});
}

} // namespace Client
