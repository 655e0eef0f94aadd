// settingsFile.h - the settings files: "config/server.ini" and the planet files of
// "config/planets", read into the settings tree and written back from it.
//
// Every file exists twice: the base file shipped in the data folder (the working directory,
// "./" + name), read first, which must be complete; and the user's copy under the per-user folder
// (RuntimeConfig::ConfigFile), read next, restored from the base when it is missing and rewritten
// from the tree, with help comments, whenever it was incomplete or unreadable. A folder takes part
// when it carries a persistence attachment (attachments.h): its settings are the attributes of the
// section named like it; a folder with a file reference reads its own file instead. A setting
// takes part when it is a Reflection::Variable::Base of a persistence class other than 0 and the
// feed's filter (if any) passes it.
//
// Promises:
//   1. Bad input in a user file (garbage, a missing key, a refused value) gives its log line, the
//      setting's default and a rewrite of the whole user file; never an assertion.
//   2. A user file is rewritten by writing a temporary file in its folder and renaming it over the
//      old one: a failed write logs "Unable to overwrite '...'" and leaves the old file whole.
//   3. An incomplete or unparsable base file is fatal at start-up (Load). Met later, from
//      ReapplyConfiguration or ReloadPlanet, it is logged at NonFatalError, the rest of that feed
//      is skipped and the running values stay: a data file never ends a running game.
//   4. A file name built from a setting's value (the planet type) is used only when it is one
//      plain name (no '/', '\', control character, and not beginning with '.'), so no file outside
//      "config/planets" is ever read or written.
//   5. The writer's output is byte for byte a function of the tree: CR LF line ends, one tab per
//      nesting level, and a second run over the same tree writes the same bytes. A value is
//      written bare when the reader gives it back as it is, else quoted (the empty value as
//      name=""), so every value a setting holds reads back unchanged.
//   6. A user file that does not parse is kept beside it, private to its owner (mode 0600), as
//      name + ".unreadable" (replacing an older copy) before the rewrite, and the log line of the
//      parse failure names the copy; when the copy cannot be made, the file is not rewritten.
// Main thread only, like every use of the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "include/io/config.h"
#include "include/string/cli/item.h"
#include "include/string/str_class.h"
#include "server/settingsTree/customSettings.h"
#include "server/settingsTree/variable.h"
#include "server/settings/settings.h"

class StringFile;

namespace Reflection {

/// Which settings of a feed take part; an empty filter passes every persistent setting.
using Filter = std::function<bool(const Variable::Base&)>;

/// Reads the planet types and "config/server.ini" at start-up (invariant 3: a faulty base file
/// ends the program).
void Load();
/// After a world file was restored: the class-2 settings are read again from "config/server.ini".
void ReapplyConfiguration();
/// After the planet type changed: the planet file of the current type feeds its folder.
void ReloadPlanet();

/// Reads one file (name relative to both the data folder and the per-user folder, '/' between
/// components) into folder: the base file when base is true, else first the base and then the
/// user's copy. False only when the base file was faulty and the feed was skipped (invariant 3).
bool Feed(const std::shared_ptr<CLI::Folder>& folder, const StringW& name, const Filter& filter, bool base = false);
/// Sets folder's taking-part settings from context (none: every default), then feeds its
/// sub-folders; true when nothing had to be defaulted.
bool InnerFeed(CLI::Folder& folder, Config::Context* context, const Filter& filter);
/// One sub-folder: left alone without a persistence attachment, its own file with a file
/// reference, else the section of parentContext named like it (none: defaults).
bool FeedFolder(const std::shared_ptr<CLI::Folder>& folder, Config::Context* parentContext, const Filter& filter);
/// The first folder at or below folder, through persistence-attached folders, whose file
/// reference names variable; empty when none.
std::shared_ptr<CLI::Folder> FindFileReferenceFolder(const std::shared_ptr<CLI::Variable>& variable,
                                                     const std::shared_ptr<CLI::Folder>& folder);

/// Writes the folder's taking-part settings at depth, then a section per persistence-attached
/// sub-folder without a file reference, one level deeper (invariant 5).
void WriteTree(StringFile& file, const CLI::Folder& folder, std::int32_t depth);
/// The comment block of a folder or setting: title and description, for a setting its
/// persistence text and its type line, wrapped at 80 characters.
void WriteHelp(StringFile& file, const CLI::NamedItem& item, std::int32_t depth, const StringTemplate<char>& title);

/// The persistence text of class 1 to 4 (the comment line of a setting).
const char* PersistenceText(Persistence persistence);
/// Invariant 4's test of a name taken from a setting's value.
bool IsPlainFileName(const StringTemplate<char>& name);

} // namespace Reflection
