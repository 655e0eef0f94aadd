// settingsFile.cpp - reading the settings files into the tree and writing them back.
#include "server/settingsTree/settingsFile.h"
#include "server/settingsTree/settingsTree.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/filesystem/entry.h"
#include "include/filesystem/folder.h"
#include "include/filesystem/operations.h"
#include "include/filesystem/path.h"
#include "include/string/cli/interpreter.h"
#include "include/string/string_file.h"
#include "include/string/twrap.h"
#include "platform/files.h"
#include "platform/stdio_file.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Reflection {

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;

// Fills the settings tree from configuration files, the base file first and then the user's, and
// writes a user file back when it did not match the tree. Feed handles one file and hands the
// parsed text to InnerFeed, which sets the variables and sends each sub-folder through FeedFolder.
// FeedFolder goes on in a section of the same file or, for a folder with a file reference, starts
// a new Feed. Load, ReapplyConfiguration and ReloadPlanet start this chain and first set the
// shared baseFault, which decides what a faulty base file does. WriteTree and WriteHelp produce
// the text that Rewrite puts in place.
constexpr Logging::MessageType errorRecord{Severity::NonFatalError, 4};
constexpr Logging::MessageType uncommonRecord{Severity::Uncommon, 0};
constexpr Logging::MessageType commonRecord{Severity::Common, 0};

const char* const serverFile = "config/server.ini";

/// What a faulty base file does (invariant 3): at start-up it ends the program; once a game runs
/// the feed is skipped and the values from before it are put back.
enum class BaseFault { Fatal, Skip };
// Feed reads this instead of taking a parameter, so the nested feeds of referenced files follow
// the rule of the outermost call.
BaseFault baseFault = BaseFault::Fatal;

/// Sets the base-fault rule for one top-level feed.
class BaseFaultScope {
public:
    explicit BaseFaultScope(BaseFault rule) : saved(baseFault) { baseFault = rule; }
    // Runs on an exception too, so a feed that throws does not leave its rule behind for the next
    // one.
    ~BaseFaultScope() { baseFault = saved; }
    BaseFaultScope(const BaseFaultScope&) = delete;
    BaseFaultScope& operator=(const BaseFaultScope&) = delete;

private:
    BaseFault saved;
};

Variable::Base* TakingPart(CLI::Variable* variable, const Filter& filter)
{
    auto* setting = dynamic_cast<Variable::Base*>(variable);
    // Variables that are not settings fail the cast and are passed over, like settings without
    // persistence. An empty filter lets every remaining setting through.
    if (!setting || setting->GetPersistence() == Persistence::None)
        return nullptr;
    return !filter || filter(*setting) ? setting : nullptr;
}

/// The value texts of every taking-part setting at or below folder, to put back after a skipped
/// feed.
void Snapshot(const CLI::Folder& folder, const Filter& filter, std::vector<std::pair<std::shared_ptr<CLI::Variable>, Text>>& out)
{
    // Unlike FeedFolder, this descends into every sub-folder whatever its attachment, so the
    // settings of referenced files are covered as well.
    for (std::uint64_t i = 0; i < folder.variables.Count(); ++i)
        if (TakingPart(folder.variables[i].get(), filter))
            out.emplace_back(folder.variables[i], folder.variables[i]->ToString());
    for (std::uint64_t i = 0; i < folder.folders.Count(); ++i)
        Snapshot(*folder.folders[i], filter, out);
}

Text PathOf(const CLI::Folder& folder, const CLI::Variable& variable)
{
    return folder.GetPath() + "/" + variable.GetName();
}

/// Setting the default is a programming error when the setting refuses its own default text.
void SetDefault(const CLI::Folder& folder, Variable::Base& setting)
{
    // The default goes through FromString like text from a file, so it has to pass the setting's
    // own checks.
    const Text defaultText = setting.GetDefaultText();
    if (!setting.FromString(defaultText)) {
        const Text text = "var->Set(var->GetDefault()) (with varPath='" + PathOf(folder, setting) +
            "' and var->GetDefault()='" + defaultText + "') evaluates to false";
        QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, text));
    }
}

/// Invariant 6: the unreadable user file's bytes go into a new private file beside copy, which
/// then replaces an older copy in one step.
bool KeepUnreadable(const StringW& path, const StringW& copy)
{
    const std::u16string from = FileSystem::SystemPath(path);
    const std::u16string to = FileSystem::SystemPath(copy);
    // For server.ini the copy is server.ini.unreadable and this name is server.ini.unreadable.new.
    // A leftover under it is removed before the new file is created.
    const std::u16string temporary = to + u".new";
    Platform::File in(from.data(), from.size(), "rb");
    if (!in.IsOpen())
        return false;
    (void)Platform::RemoveFile(temporary);
    bool ok = false;
    {
        // The inner block ends the life of out before the rename or removal below, so the file is
        // not held open then, even when a write failed and Close was not reached.
        Platform::File out;
        if (out.CreatePrivate(temporary.data(), temporary.size())) {
            ok = true;
            char buffer[4096];
            std::size_t n = 0;
            // A short write clears ok and ends the loop. A read of 0 bytes may mean the end or an
            // error, which ferror tells apart afterwards.
            while (ok && (n = std::fread(buffer, 1, sizeof buffer, in.Get())) > 0)
                ok = std::fwrite(buffer, 1, n, out.Get()) == n;
            // Everything has to be on disk and closed before the rename; otherwise an incomplete
            // copy could replace an older complete one.
            ok = ok && !std::ferror(in.Get()) && out.FlushToDisk() && out.Close();
        }
    }
    if (ok && Platform::RenameReplace(temporary, to))
        return true;
    (void)Platform::RemoveFile(temporary);
    return false;
}

/// Parses path. A user file (keep set) that does not parse is first kept beside it (invariant
/// 6); kept tells whether that worked, and the log line of the failure says where it went.
bool Parse(Config::Container& container, const StringW& path, bool keep, bool& kept)
{
    // Stays true for a file that parses and for a base file; only a failed attempt to keep a user
    // file's text makes it false, and Feed then leaves that file alone.
    kept = true;
    if (container.LoadFromFile(path))
        return true;
    Text note;
    if (keep) {
        const StringW copy = path + StringW(u".unreadable");
        kept = KeepUnreadable(path, copy);
        note = kept ? " (its text is kept in '" + Text(copy) + "')"
                    : " (keeping its text in '" + Text(copy) + "' failed: the file is left as it is)";
    }
    Logging::Log(errorRecord, "Unable to parse " + Text(path) + note + ":\n" + container.errorText);
    return false;
}

/// Creates the folder that will hold path (a user file's folder may not exist yet).
void CreateParentFolder(const StringW& path)
{
    // The outcome is not checked here: if the folder cannot be made, the copy or create that
    // follows fails and is handled by the caller.
    FileSystem::Entry entry;
    (void)FileSystem::CreateDirectory(FileSystem::ExtractFileDir(path), entry);
}

/// Invariant 2: the tree goes into a temporary file beside path, which then replaces path.
void Rewrite(const StringW& path, const CLI::Folder& folder)
{
    const Text shown(path);
    CreateParentFolder(path);
    const StringW temporary = path + StringW(u".new");
    bool written = false;
    {
        StringFile file;
        if (file.Create(temporary)) {
            Logging::Log(uncommonRecord, "Writing '" + shown + "'...");
            try {
                WriteTree(file, folder, 0);
                // Closing comes before written is set, so a write fault raised while closing still
                // counts as a failed write.
                file.Close();
                written = true;
            } catch (const Except::IO::DriveAccess::DataWriteFault&) {
                written = false;
            }
        }
    }
    const std::u16string from = FileSystem::SystemPath(temporary);
    // This is the first step that touches path itself, so any earlier failure leaves the old file
    // as it was.
    if (written && Platform::RenameReplace(from, FileSystem::SystemPath(path)))
        return;
    (void)Platform::RemoveFile(from);
    Logging::Log(errorRecord, "Unable to overwrite '" + shown + "'");
}

void Indent(StringFile& file, std::int32_t depth)
{
    for (std::int32_t i = 0; i < depth; ++i)
        file << '\t';
}

/// The comment text of one entry; kept for the whole run so writing a file does not allocate a
/// buffer per setting.
std::string& HelpBuffer()
{
    // The buffer is shared by all calls. WriteHelp starts it anew with assign and is done with it
    // before WriteTree moves to the next entry.
    static std::string buffer;
    return buffer;
}

/// The value as a setting line carries it: bare when the reader gives it back unchanged, else
/// between double quotes with a backslash before each inner quote and backslash. The reader
/// refuses a bare empty value ("name=") and trims blanks at its ends, and a quote, a backslash or
/// a comment marker would change what it reads.
std::string ValueText(const Text& value)
{
    const std::string bare(value.c_str(), value.Length());
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // For example, red and dark red are written bare, while an empty value, a value with a leading
    // blank, it's and a//b take quotes.
    const bool plain = !bare.empty() && !blank(bare.front()) && !blank(bare.back()) &&
        bare.find_first_of("\"'\\") == std::string::npos && bare.find("//") == std::string::npos &&
        bare.find("/*") == std::string::npos;
    if (plain)
        return bare;
    std::string quoted = "\"";
    // Here say "hi" becomes "say \"hi\"" and a\b becomes "a\\b"; an empty value leaves just the
    // two quotes.
    for (const char c : bare) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool EndsWithIni(const Text& name)
{
    // The comparison is exact, so a name ending in .INI does not count. The length check keeps the
    // pointer from starting before the text.
    return name.Length() >= 4 && std::string(name.c_str() + name.Length() - 4) == ".ini";
}

} // namespace

bool IsPlainFileName(const Text& name)
{
    // The name becomes one component of a path, so it must not be empty, and refusing a leading
    // dot also rules out "." and "..".
    if (name.Length() == 0 || name.c_str()[0] == '.')
        return false;
    for (std::uint64_t i = 0; i < name.Length(); ++i) {
        // Without the cast, bytes above 0x7F would be negative where char is signed and would fail
        // the test against 0x20, refusing names with UTF-8 letters.
        const auto c = static_cast<unsigned char>(name.c_str()[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

const char* PersistenceText(Persistence persistence)
{
    switch (persistence) {
    case Persistence::ConfigOnly:
        return "Loaded from configuration each time the server is restarted. Not written to savegames.";
    case Persistence::SavedConfigWins:
        return "Written to savegames and applied during loading, but overridden by settings found in configuration "
               "files afterwards.";
    case Persistence::SavedWins:
        return "Written to savegames and restored from there, overriding any settings found in configuration files. "
               "May be changed by the server during runtime.";
    case Persistence::SavedFixed:
        return "Written to savegames and restored from there, but cannot be altered once a game has started.";
    // A setting without persistence has no text. WriteTree skips such settings before WriteHelp,
    // which treats a null text as fatal.
    default:
        return nullptr;
    }
}

// A call with base false first runs itself with base true, then feeds the user's file. The second
// pass sets every taking-part setting again, so one missing in the user's file ends at its
// default, not at the base value. Trouble in the user's file still gives true, as defaults fill
// the gaps; false means the base file was at fault.
bool Feed(const std::shared_ptr<CLI::Folder>& folder, const StringW& name, const Filter& filter, bool base)
{
    std::vector<std::pair<std::shared_ptr<CLI::Variable>, Text>> before;
    if (!base) {
        // The values have to be taken before the base pass changes them. Under Fatal nothing is
        // put back, so nothing is collected.
        if (baseFault == BaseFault::Skip)
            Snapshot(*folder, filter, before);
        if (!Feed(folder, name, filter, true)) {
            // After a skipped base file, the old texts are set again and the user's file is not
            // read at all.
            for (const auto& [variable, text] : before)
                (void)variable->FromString(text);
            return false;
        }
    }
    // With server.ini as an example, the base pass reads ./config/server.ini and the user pass
    // reads the path ConfigFile gives for the same name.
    const StringW path = base ? StringW(u"./") + name : RuntimeConfig::ConfigFile(name);
    Config::Container container;
    bool parsed = false;
    bool kept = true; // an unreadable user file is rewritten only once its text is kept
    // There are three cases: the file exists and is parsed; only the shipped one exists and is
    // copied into place first; or neither does and parsed stays false. In the base pass both names
    // mean the same file, so the copy concerns only the user's file.
    if (FileSystem::IsFile(path)) {
        parsed = Parse(container, path, !base, kept);
    } else if (FileSystem::IsFile(name)) {
        Logging::Log(uncommonRecord, "Restoring missing configuration file '" + Text(name) + "' from base data");
        CreateParentFolder(path);
        if (FileSystem::Copy(name, path, false))
            parsed = Parse(container, path, !base, kept);
    }
    if (!parsed)
        Logging::Log(commonRecord, "Default configuration loaded");
    // A null context makes InnerFeed set every taking-part setting to its default.
    const bool ok = InnerFeed(*folder, parsed ? &container : nullptr, filter);
    if (base) {
        if (ok || !parsed)
            return true;
        const Text text = "There were errors while trying to parse original configuration file " + Text(path) +
            ". Fix the errors and restart the application.\nCheck your server logs (My Documents/My "
            "Games/Quorvane/server/logs) for details. Redownloading the application should also fix the issue.";
        if (baseFault == BaseFault::Skip) {
            Logging::Log(errorRecord, text);
            return false;
        }
        QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, text));
        return false;
    }
    // A file that was missing, did not parse or held a missing or refused value is written anew.
    // If its unreadable text could not be kept, it stays, since rewriting would destroy the only
    // copy.
    if ((!ok || !parsed) && kept)
        Rewrite(path, *folder);
    return true;
}

bool InnerFeed(CLI::Folder& folder, Config::Context* context, const Filter& filter)
{
    bool result = true;
    // Variables are set before the sub-folders are fed, so a file reference further down that
    // takes its name from one of them sees the new value.
    for (std::uint64_t i = 0; i < folder.variables.Count(); ++i) {
        Variable::Base* setting = TakingPart(folder.variables[i].get(), filter);
        if (!setting)
            continue;
        // Without a context the setting is defaulted without a log line of its own, and the false
        // result lets the caller know the file lacks it.
        if (!context) {
            SetDefault(folder, *setting);
            result = false;
            continue;
        }
        const Config::Context::Attribute* attribute = context->FindLocalAttribute(setting->GetName());
        if (!attribute) {
            Logging::Log(errorRecord, "Attribute missing in configuration: " + PathOf(folder, *setting) +
                                          ". Defaulting to " + setting->GetDefaultText());
            SetDefault(folder, *setting);
            result = false;
            continue;
        }
        // Refused text is replaced by the default below, and the loop goes on, so one bad value
        // does not keep the others from being read.
        if (setting->FromString(attribute->value))
            continue;
        const Text range = setting->GetRangeText();
        Logging::Log(errorRecord, "Unable to set configuration " + PathOf(folder, *setting) + " to '" + attribute->value +
                                      "'. " + (range.Length() > 0 ? "Supported values are " + range + ". " : Text()) +
                                      "Defaulting to " + setting->GetDefaultText());
        SetDefault(folder, *setting);
        result = false;
    }
    // Every sub-folder is fed, also after a failure.
    for (std::uint64_t i = 0; i < folder.folders.Count(); ++i)
        result = FeedFolder(folder.folders[i], context, filter) && result;
    return result;
}

bool FeedFolder(const std::shared_ptr<CLI::Folder>& folder, Config::Context* parentContext, const Filter& filter)
{
    // A folder without this attachment is left alone together with everything below it. The true
    // result keeps it from making the parent's file count as mismatched.
    if (!std::dynamic_pointer_cast<Variable::PersistenceAttachment>(folder->attachment))
        return true;
    if (const auto reference = std::dynamic_pointer_cast<Variable::FileReferenceAttachment>(folder->attachment)) {
        // A reference without a variable gives an empty name, which the check below refuses.
        const Text type = reference->variable ? reference->variable->ToString() : Text();
        // The name comes from a setting's text and becomes part of a path. Earth leads to
        // Earth.ini in the reference's folder, while ../Earth is refused and the folder gets its
        // defaults.
        if (!IsPlainFileName(type)) {
            Logging::Log(errorRecord, "Refusing the settings file name '" + type + "' for " + folder->GetPath() +
                                          ": not a plain file name. Defaulting");
            (void)InnerFeed(*folder, nullptr, filter);
            return true;
        }
        (void)Feed(folder, StringW(reference->folder + "/" + type + ".ini"), filter);
        // Faults in the referenced file are dealt with by its own Feed, so they do not cause the
        // parent's file to be rewritten.
        return true;
    }
    // A missing section gives a null context, so the folder and its sections are defaulted.
    Config::Context* context = parentContext ? parentContext->FindChild(folder->GetName()) : nullptr;
    const bool ok = InnerFeed(*folder, context, filter);
    // A section missing from a parsed parent counts as a mismatch even when the folder has no
    // settings to default, so the rewrite adds its heading.
    return ok && (!parentContext || context);
}

std::shared_ptr<CLI::Folder> FindFileReferenceFolder(const std::shared_ptr<CLI::Variable>& variable,
                                                     const std::shared_ptr<CLI::Folder>& folder)
{
    if (!folder)
        return {};
    // The root is searched even without a persistence attachment; any other folder without one
    // ends the search in its branch.
    const bool isRoot = !folder->GetParent();
    if (!std::dynamic_pointer_cast<Variable::PersistenceAttachment>(folder->attachment) && !isRoot)
        return {};
    const auto reference = std::dynamic_pointer_cast<Variable::FileReferenceAttachment>(folder->attachment);
    // Variables are compared by identity, not by name or value. A null variable matches nothing,
    // so an unknown path gives an empty result.
    if (reference && variable && reference->variable == variable)
        return folder;
    for (std::uint64_t i = 0; i < folder->folders.Count(); ++i)
        if (auto found = FindFileReferenceFolder(variable, folder->folders[i]))
            return found;
    return {};
}

void Load()
{
    FileSystem::Folder root;
    QV_ASSERT(root.IsValidLocation());
    // Shipped planet types are copied to the user's folder before the feed, so all of them are
    // there and not just the one the settings refer to.
    if (const FileSystem::Entry* found = root.LocateFolder(u"config/planets")) {
        const StringW baseFolder = found->GetLocation();
        FileSystem::Entry created;
        (void)FileSystem::CreateDirectory(RuntimeConfig::ConfigFile(u"config/planets"), created);
        FileSystem::Folder planets;
        planets.SetPath(baseFolder);
        planets.BeginEnumeration();
        FileSystem::Entry entry;
        while (planets.NextEntry(entry)) {
            const Text name(entry.GetName());
            // Only the files of planet types (settingsTree.h): a name is also a path inside the
            // per-user folder.
            if (entry.isFolder || !EndsWithIni(name) || !IsPlanetTypeName(name.SubString(0, name.Length() - 4)))
                continue;
            const StringW target = RuntimeConfig::ConfigFile(StringW(u"config/planets/") + entry.GetName());
            // A file the user already has is never overwritten, which keeps changes made to it.
            if (FileSystem::IsFile(target))
                continue;
            const Text type(entry.GetNameWithoutExtension());
            FileSystem::Entry copied;
            if (FileSystem::Copy(entry.GetLocation(), target, copied, false))
                Logging::Log(errorRecord, "Restored default planet type '" + type + "'");
            else
                Logging::Log(errorRecord, "Warning: Unable to restore default planet type '" + type + "'");
        }
    } else {
        Logging::Log(errorRecord,
                     "Warning: Unable to find base planet source folder from '" + Text(root.GetLocation()) + "'");
    }
    // At this point there are no earlier values worth returning to, so a faulty base file is
    // fatal.
    const BaseFaultScope rule(BaseFault::Fatal);
    (void)Feed(CLI::GetInterpreter().GetRoot(), StringW(serverFile), {});
    UpdateAppearanceFromPlanet();
}

void ReapplyConfiguration()
{
    // A running game must survive a faulty base file. The filter below admits only SavedConfigWins
    // settings, whose saved values give way to the files; SavedWins and SavedFixed settings keep
    // their present values.
    const BaseFaultScope rule(BaseFault::Skip);
    (void)Feed(CLI::GetInterpreter().GetRoot(), StringW(serverFile),
               [](const Variable::Base& setting) { return setting.GetPersistence() == Persistence::SavedConfigWins; });
    UpdateAppearanceFromPlanet();
}

void ReloadPlanet()
{
    CLI::Interpreter& cli = CLI::GetInterpreter();
    // The folder is found through the variable that names its file, so this does not depend on
    // where the folder sits in the tree.
    const std::shared_ptr<CLI::Folder> f = FindFileReferenceFolder(cli.FindVariable("/World/Planet/Type"), cli.GetRoot());
    QV_ASSERT(f);
    // The feed below can pass a null parent context because FeedFolder does not use it for a
    // folder with a file reference.
    const BaseFaultScope rule(BaseFault::Skip);
    (void)FeedFolder(f, nullptr, {});
}

void WriteTree(StringFile& file, const CLI::Folder& folder, std::int32_t depth)
{
    // Settings are written before sub-folders so that they stand directly under their own folder's
    // heading.
    for (std::uint64_t i = 0; i < folder.variables.Count(); ++i) {
        const auto* setting = dynamic_cast<const Variable::Base*>(folder.variables[i].get());
        // This is the same choice TakingPart makes with an empty filter; a persistent setting left
        // out here would be reported missing at the next read.
        if (!setting || setting->GetPersistence() == Persistence::None)
            continue;
        WriteHelp(file, *setting, depth, setting->GetName() + ": ");
        Indent(file, depth);
        file << setting->GetName() << "=" << ValueText(setting->ToString()).c_str() << "\r\n";
    }
    for (std::uint64_t i = 0; i < folder.folders.Count(); ++i) {
        const CLI::Folder& sub = *folder.folders[i];
        // This mirrors FeedFolder: folders without persistence are not read, and a folder with a
        // file reference has its own file, written by its own Rewrite. Both places have to change
        // together.
        if (!std::dynamic_pointer_cast<Variable::PersistenceAttachment>(sub.attachment) ||
            std::dynamic_pointer_cast<Variable::FileReferenceAttachment>(sub.attachment))
            continue;
        WriteHelp(file, sub, depth, Text());
        Indent(file, depth);
        file << "[" << sub.GetName() << "]\r\n";
        WriteTree(file, sub, depth + 1);
    }
}

void WriteHelp(StringFile& file, const CLI::NamedItem& item, std::int32_t depth, const Text& title)
{
    std::string& text = HelpBuffer();
    text.assign(title.c_str(), title.Length());
    if (const auto& description = item.GetDescription(); description && description->Length() > 0)
        text.append(description->c_str(), description->Length());
    text += '\n';
    // Only settings get the lines on persistence and type; a folder's help is its description
    // alone.
    if (const auto* setting = dynamic_cast<const Variable::Base*>(&item)) {
        const char* persistence = PersistenceText(setting->GetPersistence());
        if (!persistence)
            QV_FATAL("Unknown or unsupported type for export");
        text += persistence;
        text += '\n';
        text += setting->GetTypeText().c_str();
        // A type Integer with range 1-10 and default 5 gives "Integer; range=1-10; default=5."; an
        // empty range or default drops its part.
        const Text range = setting->GetRangeText();
        if (range.Length() > 0)
            text.append("; range=").append(range.c_str(), range.Length());
        const Text defaultText = setting->GetDefaultText();
        if (defaultText.Length() > 0)
            text.append("; default=").append(defaultText.c_str(), defaultText.Length());
        text += ".\n";
    }
    const auto lines = twrap(text.c_str());
    for (std::uint64_t i = 0; i < lines.Count(); ++i) {
        const Text line = lines[i].Trimmed();
        // Blank lines are dropped, so a folder without a description, whose text is a lone line
        // break, gets no comment at all.
        if (line.Length() == 0)
            continue;
        Indent(file, depth);
        file << ";" << line << "\r\n";
    }
}

} // namespace Reflection
