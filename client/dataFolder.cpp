// dataFolder.cpp - the walk up to the data folder.
#include "client/dataFolder.h"

#include "include/filesystem/path.h"
#include "shared/runtimeConfig/logging.h"

namespace Client {

namespace {

StringTemplate<char> LowBytes(const StringTemplate<char16_t>& text)
{
    std::string bytes;
    for (std::uint64_t i = 0; i < text.Length(); ++i)
        bytes += static_cast<char>(text.c_str()[i] & 0xFF);
    return StringTemplate<char>(bytes.c_str());
}

} // namespace

bool FindDataRoot(const StringTemplate<char16_t>& folder)
{
    const StringTemplate<char16_t> tested = folder + u"/resources";
    const bool result = FileSystem::IsFolder(tested);
    Logging::Log({Logging::Severity::Debug, 0}, StringTemplate<char>("Checking client data folder candidate '") +
                                                    LowBytes(folder) + "'=>'" + LowBytes(tested) +
                                                    "'. Result=" + (result ? "true" : "false"));
    return result;
}

StringTemplate<char16_t> FindDataFolder(const StringTemplate<char16_t>& programPath)
{
    StringTemplate<char16_t> candidate = FileSystem::ExtractFileDir(programPath);
    const StringTemplate<char16_t> root(u"/");
    while ((candidate.Length() > 1 || candidate == root) && !FindDataRoot(candidate)) {
        candidate = candidate == root ? StringTemplate<char16_t>(u".") : FileSystem::ExtractFileDir(candidate);
        Logging::Log({Logging::Severity::Debug, 0}, StringTemplate<char>("Walking up to ") + LowBytes(candidate));
    }
    return FindDataRoot(candidate) ? candidate : StringTemplate<char16_t>();
}

} // namespace Client
