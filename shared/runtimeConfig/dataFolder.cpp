// dataFolder.cpp - the walk up to a data folder.
#include "shared/runtimeConfig/dataFolder.h"

#include <string>

#include "include/filesystem/path.h"
#include "shared/runtimeConfig/logging.h"

namespace RuntimeConfig {

namespace {

/// Wide text shown in a log line: the low byte of each 16-bit unit.
StringTemplate<char> LowBytes(const StringTemplate<char16_t>& text)
{
    std::string bytes;
    for (std::uint64_t i = 0; i < text.Length(); ++i)
        bytes += static_cast<char>(text.c_str()[i] & 0xFF);
    return StringTemplate<char>(bytes.c_str());
}

} // namespace

bool HoldsMarker(const StringTemplate<char16_t>& candidate, const DataFolderMarker& marker)
{
    const StringTemplate<char16_t> tested = candidate + marker.path;
    const bool result = marker.isFolder ? FileSystem::IsFolder(tested) : FileSystem::IsFile(tested);
    Logging::Log({Logging::Severity::Debug, 0}, StringTemplate<char>("Checking ") + marker.label + " candidate '" +
                                                    LowBytes(candidate) + "'=>'" + LowBytes(tested) +
                                                    "'. Result=" + (result ? "true" : "false"));
    return result;
}

StringTemplate<char16_t> FindDataFolder(const StringTemplate<char16_t>& programPath, const DataFolderMarker& marker)
{
    StringTemplate<char16_t> candidate = FileSystem::ExtractFileDir(programPath);
    const StringTemplate<char16_t> root(u"/");
    while ((candidate.Length() > 1 || candidate == root) && !HoldsMarker(candidate, marker)) {
        // The root's parent is the current directory, which ends the walk with one more test.
        candidate = candidate == root ? StringTemplate<char16_t>(u".") : FileSystem::ExtractFileDir(candidate);
        Logging::Log({Logging::Severity::Debug, 0}, StringTemplate<char>("Walking up to ") + LowBytes(candidate));
    }
    return HoldsMarker(candidate, marker) ? candidate : StringTemplate<char16_t>();
}

} // namespace RuntimeConfig
