// dataFolder.cpp - the server's data folder holds its settings declaration.
#include "server/program/dataFolder.h"

#include "shared/runtimeConfig/dataFolder.h"

namespace Server {

StringTemplate<char16_t> FindDataFolder(const StringTemplate<char16_t>& programPath)
{
    return RuntimeConfig::FindDataFolder(programPath, {u"/config/declaration.xml", false, "server target directory"});
}

} // namespace Server
