// item.h - the command interpreter's tree of named items: folders holding commands, variables and
// sub-folders, each kind in a table indexed by name.
//
// The interpreter (interpreter.h) walks this tree; the console variable types are in
// variables.h; the server's settings derive their own classes from CLI::Variable. The tree knows
// nothing of the game.
//
// Promises:
//   1. Names are compared exactly, byte by byte and case-sensitive.
//   2. An ItemTable's name table holds exactly as many names as its buffer holds items, and each
//      stored index designates the item of that name; the buffer keeps insertion order, gaps
//      closed on removal, and that is the order listings and completion present items.
//   3. A folder owns its commands, variables and sub-folders; a sub-folder refers to its parent
//      weakly, so removing a folder releases its subtree unless something else holds a pointer
//      into it (the interpreter's focus, for example).
//   4. Building the tree is the only place that throws (a bad or duplicate name); breaking
//      invariant 2 or adding a name twice to a table is a programming error (fatal assertion).
// Main thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/container/strategy.h"
#include "include/container/string_list.h"
#include "include/container/tokenizer.h"
#include "include/string/str_class.h"

namespace CLI {

/// A letter, a digit, '_' or one of the Latin-1 bytes of Ä Ö Ü ß ä ö ü.
bool IsNameCharacter(unsigned char c);
/// Replaces, in place, every byte that is not a name character by '_'; the length stays.
void SanitizeName(StringTemplate<char>& name);

/// Base of folders, commands and variables.
class NamedItem {
public:
    explicit NamedItem(const StringTemplate<char>& name) : name(name) {}
    virtual ~NamedItem() = default;
    NamedItem(const NamedItem&) = default;
    NamedItem& operator=(const NamedItem&) = delete;

    const StringTemplate<char>& GetName() const { return name; }
    /// The help text, empty until set; shared between copies of a vector variable.
    const std::shared_ptr<StringTemplate<char>>& GetDescription() const { return description; }
    /// The description becomes a new shared copy of text.
    void SetDescription(const StringTemplate<char>& text) { description = std::make_shared<StringTemplate<char>>(text); }

private:
    StringTemplate<char> name;
    std::shared_ptr<StringTemplate<char>> description;
};

/// What completion offers for a command's arguments.
enum CompletionKind : std::uint32_t { completeNone = 0, completeFolder = 1, completeVariable = 2, completeText = 3, completeAny = 4 };

/// A command: a name, a usage text, a completion kind and an action.
class Command : public std::enable_shared_from_this<Command>, public NamedItem {
public:
    /// The command, the statement's words (word 0 the path as typed, arguments with their
    /// quotes) and the tokenizer configuration they were cut with.
    using Action = std::function<void(const std::shared_ptr<Command>&, const StringList&, const Tokenizer::Configuration&)>;
    using TextAction = std::function<void(const StringTemplate<char>&)>;
    using TwoTextAction = std::function<void(const StringTemplate<char>&, const StringTemplate<char>&)>;
    using PlainTextAction = void (*)(const StringTemplate<char>&);

    /// A name and a usage text parsed from a definition ("saveTo fileName").
    struct Name {
        StringTemplate<char> name;  ///< the first word, sanitized ("load-world" gives load_world)
        StringTemplate<char> usage; ///< "saveTo <fileName>"
        Name() = default;
        /// Parses def; a definition without any word is a programming error.
        explicit Name(const StringTemplate<char>& def);
        /// False (pair unchanged) for a definition without any word.
        bool Parse(const StringTemplate<char>& def);
    };

    Command(const Name& name, Action action);                     ///< kind 0, the words as they are
    Command(const Name& name, TextAction action);                 ///< kind 3, word 1 dequoted
    Command(const Name& name, TwoTextAction action);              ///< kind 0, words 1 and 2 dequoted
    Command(const Name& name, PlainTextAction action, std::uint32_t kind); ///< word 1 dequoted
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    /// Calls the action with this command, the words and the configuration.
    virtual void Invoke(const StringList& words, const Tokenizer::Configuration& config);

    const StringTemplate<char>& GetUsage() const { return usage; }
    std::uint32_t GetCompletionKind() const { return completionKind; }
    void SetCompletionKind(std::uint32_t kind) { completionKind = kind; }

private:
    Action action;
    StringTemplate<char> usage;
    std::uint32_t completionKind = completeNone;
};

/// Protection flags of a variable.
enum Protection : std::uint32_t { NoUnset = 1, NoModify = 2 };

/// A variable: a value with a text form, a type text and a protection.
class Variable : public std::enable_shared_from_this<Variable>, public NamedItem {
public:
    Variable(const StringTemplate<char>& name, const StringTemplate<char>& typeText, std::uint64_t componentCount,
             std::uint32_t protection)
        : NamedItem(name), typeText(typeText), protection(protection), componentCount(componentCount) {}
    Variable& operator=(const Variable&) = delete;

    /// The value as text.
    virtual StringTemplate<char> ToString() const = 0;
    /// Sets the components named by the selector's letters from the value text; false here.
    virtual bool SetComponents(const StringTemplate<char>& selector, const StringTemplate<char>& text);
    /// Sets the value from text; false (value unchanged) when the text is refused.
    virtual bool FromString(const StringTemplate<char>& text) = 0;
    /// The allowed values as text; empty here.
    virtual StringTemplate<char> GetRangeText() const { return {}; }
    /// The default value as text; empty here.
    virtual StringTemplate<char> GetDefaultText() const { return {}; }
    /// Makes the current value the default; nothing here.
    virtual void AdoptAsDefault() {}

    const StringTemplate<char>& GetTypeText() const { return typeText; } ///< "Integer", "Bool", ...
    std::uint32_t GetProtection() const { return protection; }           ///< Protection flags
    std::uint64_t GetComponentCount() const { return componentCount; }   ///< 1, or 3 or 4 for vectors

protected:
    /// Copies name, description pointer, type text, protection and count; not the owner link.
    Variable(const Variable& other)
        : std::enable_shared_from_this<Variable>(), NamedItem(other), typeText(other.typeText),
          protection(other.protection), componentCount(other.componentCount) {}

private:
    StringTemplate<char> typeText;
    std::uint32_t protection;
    std::uint64_t componentCount;
};

class Folder;

namespace Detail {
/// The item class as the assertion texts name it.
template <class T> const char* ItemClassName();
template <> inline const char* ItemClassName<Command>() { return "class CLI::Command"; }
template <> inline const char* ItemClassName<Variable>() { return "class CLI::Variable"; }
template <> inline const char* ItemClassName<Folder>() { return "class CLI::Folder"; }
} // namespace Detail

/// Items of one kind in insertion order, indexed by name (invariant 2).
template <class T>
class ItemTable : public Container::Buffer<std::shared_ptr<T>, 128, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>> {
public:
    using Super = Container::Buffer<std::shared_ptr<T>, 128, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>;

    ItemTable() = default;
    ItemTable(const ItemTable&) = delete;
    ItemTable& operator=(const ItemTable&) = delete;

    /// The item of that name, or an empty pointer.
    std::shared_ptr<T> Query(const StringTemplate<char>& name) const;
    /// Adds an item under a name not yet in the table (a name present is a programming error).
    void Set(const StringTemplate<char>& name, const std::shared_ptr<T>& item);
    /// Wraps a newly allocated variable into its owning pointer, sets it and returns it.
    std::shared_ptr<T> Set(T* item) requires std::is_same_v<T, Variable>
    {
        std::shared_ptr<T> owned(item);
        Set(owned->GetName(), owned);
        return owned;
    }
    /// Removes the item of that name, if present; the later items move up, the order stays.
    void Unset(const StringTemplate<char>& name);

private:
    void CheckInvariant(const char* function) const;

    StringTable<std::uint64_t, Strategy::CommonStrategy<Strategy::PrimitiveStrategyPlugin>> table;
};

/// Base of the objects a folder's creator attaches to it.
class Attachable {
public:
    virtual ~Attachable() = default;
};

/// A folder of variables, commands and sub-folders.
class Folder : public std::enable_shared_from_this<Folder>, public NamedItem {
public:
    /// Empty tables and attachment; an empty parent makes a root.
    Folder(const std::shared_ptr<Folder>& parent, const StringTemplate<char>& name) : NamedItem(name), parent(parent) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    /// The names from the top joined by "/"; the unnamed root contributes nothing.
    StringTemplate<char> GetPath() const;
    /// Like GetPath with at most two ancestors, "(...)/" in front when there are more.
    StringTemplate<char> GetShortPath() const;
    /// True for this folder and for every folder above it; false for an empty pointer.
    bool IsWithin(const std::shared_ptr<Folder>& other) const;
    /// Adds the variable under its own name and returns it; throws on a bad or duplicate name.
    std::shared_ptr<Variable> SetVariable(const std::shared_ptr<Variable>& variable);
    /// The sub-folder of that name, created when missing; throws on a bad name.
    std::shared_ptr<Folder> GetOrCreateFolder(const StringTemplate<char>& name);

    std::shared_ptr<Folder> GetParent() const { return parent.lock(); } ///< empty for the root

    std::shared_ptr<Attachable> attachment; ///< empty unless the creator attaches an object
    ItemTable<Variable> variables;
    ItemTable<Command> commands;
    ItemTable<Folder> folders; ///< the sub-folders

private:
    std::weak_ptr<Folder> parent;
};

} // namespace CLI
