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
    const FileSystem::Entry* created = base.CreateFolder(relative);

    FileSystem::Folder& dir = configDir();
    if (created) {
        dir.SetPath(created->GetLocation());
    } else {
        dir.SetPath(StringTemplate<char16_t>()); // invalid: the first ConfigFile reports it
    }
}

StringTemplate<char16_t> ConfigFile(StringTemplate<char16_t> name)
{
    const FileSystem::Folder& dir = configDir();
    FileSystem::Entry entry;
    const bool found = dir.FindFile(FileSystem::NormalizeSeparators(name), entry, false);
    // A name climbing above the root resolves to nothing: refuse it like an unresolvable one.
    if (!found || entry.location.IsEmpty() || !dir.IsValidLocation()) {
        const StringTemplate<char> text = (((StringTemplate<char>("Unable to reference file '") +
                                             StringTemplate<char>(name)) + "' relative to '") +
                                           StringTemplate<char>(dir.GetLocation())) + "'";
        QV_FATAL(text.c_str());
    }
    return entry.location;
}

} // namespace RuntimeConfig
