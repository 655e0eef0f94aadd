// runtimeConfig.cpp - the per-user folder below the documents folder and name resolution in it.
#include "shared/runtimeConfig/runtimeConfig.h"

#include "include/except/assert.h"
#include "include/filesystem/path.h"
#include "platform/user_folder.h"

StringTemplate<char> RoundNumber::ToString() const
{
    return (StringTemplate<char>(static_cast<unsigned long>(round)) + ',') +
           StringTemplate<char>(static_cast<unsigned long>(subRound));
}

namespace RuntimeConfig {

std::atomic<RoundNumber> round{RoundNumber{}};
std::atomic<Phase> phase{Phase::CommandPhase};
std::atomic<bool> testMode{false};

static_assert(std::atomic<RoundNumber>::is_always_lock_free, "the log reads the round without a lock");

const char* PhaseName(Phase phase)
{
    switch (phase) {
    case Phase::CommandPhase: return "CommandPhase";
    case Phase::KelmiteCommandPhase: return "KelmiteCommandPhase";
    case Phase::StructurePhase: return "StructurePhase";
    case Phase::AttackPhase: return "AttackPhase";
    case Phase::MovementPhase: return "MovementPhase";
    case Phase::KelmitePhase: return "KelmitePhase";
    case Phase::AnimationPhase: return "AnimationPhase";
    case Phase::EndOfGame: return "EndOfGame";
    case Phase::Uninitialized: return "Uninitialized";
    }
    return "<Invalid Enumeration Value>";
}

FileSystem::Folder& base()
{
    static FileSystem::Folder folder;
    return folder;
}

FileSystem::Folder& configDir()
{
    static FileSystem::Folder folder;
    return folder;
}

void InitConfigDir(const StringTemplate<char>& programName)
{
    FileSystem::Folder& base = RuntimeConfig::base();
    const std::u16string documents = Platform::DocumentsFolder();
    const StringTemplate<char16_t> documentsPath(documents.data(), documents.size());
    // A failed query or move must not leave base at the working directory, where the check
    // below would pass: take the path as it is, which an empty or missing path makes invalid.
    if (documentsPath.IsEmpty() || !base.ChangeTo(documentsPath))
        base.SetPath(documentsPath);
    QV_ASSERT1(base.IsValidLocation(), base.GetLocation());

    // Widened character by character: each byte keeps its value.
    StringTemplate<char16_t> relative(u"./My Games/Quorvane/");
    for (std::uint64_t i = 0; i < programName.length; ++i)
        relative = relative + static_cast<char16_t>(static_cast<unsigned char>(programName.data[i]));
    // Private: the folder holds logs with player names and addresses, and the world files.
    const FileSystem::Entry* created = base.CreateFolder(relative, true);

    FileSystem::Folder& dir = configDir();
    if (created) {
        dir.SetPath(created->GetLocation());
    } else {
        dir.SetPath(StringTemplate<char16_t>()); // invalid: the first ConfigFile reports it
    }
}

namespace {

/// path is folder itself or lies below it (both with '/' separators, folder without a trailing
/// one unless it is the root).
bool IsInside(const StringTemplate<char16_t>& path, const StringTemplate<char16_t>& folder)
{
    if (folder.IsEmpty() || path.length < folder.length)
        return false;
    for (std::uint64_t i = 0; i < folder.length; ++i)
        if (path.data[i] != folder.data[i])
            return false;
    if (path.length == folder.length || folder.data[folder.length - 1] == u'/')
        return true;
    return path.data[folder.length] == u'/';
}

} // namespace

StringTemplate<char16_t> ConfigFile(StringTemplate<char16_t> name)
{
    const FileSystem::Folder& dir = configDir();
    const StringTemplate<char16_t> relative = FileSystem::NormalizeSeparators(name);
    FileSystem::Entry entry;
    // Every per-user path goes through here: an absolute name, or one whose ".." components
    // climb out of the folder, is refused before anything is resolved or opened.
    const bool absolute = relative.IsNotEmpty() && relative.data[0] == u'/';
    const bool found = !absolute && dir.FindFile(relative, entry, false);
    // A name climbing above the root resolves to nothing: refuse it like an unresolvable one.
    if (!found || entry.location.IsEmpty() || !dir.IsValidLocation() ||
        !IsInside(entry.location, dir.GetLocation())) {
        const StringTemplate<char> text = (((StringTemplate<char>("Unable to reference file '") +
                                             StringTemplate<char>(name)) + "' relative to '") +
                                           StringTemplate<char>(dir.GetLocation())) + "'";
        QV_FATAL(text.c_str());
    }
    return entry.location;
}

} // namespace RuntimeConfig
