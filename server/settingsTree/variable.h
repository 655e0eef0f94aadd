// variable.h - the base of every setting of the server's settings tree, the folder walk over the
// settings and the attachments the tree hangs on its folders.
//
// A setting is a console variable (CLI::Variable) bound to one program value. The base adds the
// persistence class, an optional change hook, the value text last journaled or captured, and the
// folder it was created in (the interpreter's focus then), which gives it its path in the round
// journal and in world files ("World/Planet/Type").
//
// Promises:
//   1. Every setting is NoUnset; a SavedFixed (class 4) one is also NoModify, so the console can
//      neither unset nor assign it while files, the declaration and saved worlds still set it
//      through FromString.
//   2. FromString of every class built on this base refuses an unacceptable text by returning
//      false and leaving the bound value as it was; an accepted text that changes the value calls
//      RecordChange once, one that leaves it as it was calls nothing.
//   3. RecordChange runs the hook, then journals an UpdateVariable (classes 2 to 4 only), then
//      remembers the value text; so RecordIfChanged journals exactly the changes that bypassed
//      FromString, once.
//   4. A setting holds its folder weakly: once the folder is gone its path is its bare name.
// Main thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "include/string/cli/item.h"
#include "shared/uniqueID/uniqueID.h"

namespace Reflection {

/// How a setting persists: 0 only for the server's service switches, 1 configuration only, 2 to
/// 4 also saved in world files and journaled.
enum class Persistence : std::int32_t { None = 0, ConfigOnly = 1, SavedConfigWins = 2, SavedWins = 3, SavedFixed = 4 };

namespace Variable {

class StringVar;

class Base : public CLI::Variable {
public:
    /// The folder is the program interpreter's focus; the setting is not added to it here.
    Base(const StringTemplate<char>& name, const StringTemplate<char>& typeText, Persistence persistence);

    Persistence GetPersistence() const { return persistence; }
    const StringTemplate<char>& GetRecordedText() const { return recordedText; }
    /// The recorded text becomes the current value text; no hook, nothing journaled.
    void CaptureRecordedText() { recordedText = ToString(); }
    /// RecordChange when the value text differs from the recorded one (promise 3).
    void RecordIfChanged();
    /// Promise 3; called by FromString after an effective change.
    void RecordChange();
    /// The folder's path, "/" and the name; the bare name once the folder is gone.
    StringTemplate<char> GetPath() const;

    std::function<void(Base&)> onChange; ///< run first by RecordChange; may be empty

private:
    Persistence persistence;
    StringTemplate<char> recordedText;
    std::weak_ptr<CLI::Folder> folder;
};

/// Marks a folder whose settings belong to the server configuration file (one section each).
class PersistenceAttachment : public CLI::Attachable {};

/// Marks a folder whose settings live in a file of their own: the variable's value names it
/// inside the given folder. Test for it before PersistenceAttachment: it is one too.
class FileReferenceAttachment : public PersistenceAttachment {
public:
    FileReferenceAttachment(std::shared_ptr<StringVar> variable, const StringTemplate<char>& folder)
        : variable(std::move(variable)), folder(folder) {}
    std::shared_ptr<StringVar> variable;
    StringTemplate<char> folder;
};

/// Marks a per-faction folder below /Factions and names its faction.
class FactionAttachment : public CLI::Attachable {
public:
    explicit FactionAttachment(const TUniqueID& id) : id(id) {}
    TUniqueID id;
};

} // namespace Variable

/// The attachment of folder as an A, or empty when it has none or one of another class.
template <class A> std::shared_ptr<A> AttachmentOf(const CLI::Folder& folder)
{
    return std::dynamic_pointer_cast<A>(folder.attachment);
}

/// Every setting of folder's variable table in table order (plain console variables are passed
/// by), then the same for every sub-folder in table order.
void ForEachVariable(const CLI::Folder& folder, const std::function<void(const std::shared_ptr<Variable::Base>&)>& action);

} // namespace Reflection
