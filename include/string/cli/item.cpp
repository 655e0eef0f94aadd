// item.cpp - names, command definitions and adapters, the item tables and the folder operations.
#include "include/string/cli/item.h"

#include <cstdio>

#include "include/except/assert.h"
#include "include/except/exception.h"

namespace CLI {

namespace {

using Text = StringTemplate<char>;

/// A site named as the assertion and exception texts name it, not as the compiler spells it.
TCodeLocation At(const char* function, int line)
{
    return TCodeLocation(__FILE__, function, line);
}

/// "Character 0x2E ('.') of variable 'a.b' not allowed" for the first bad byte; empty when
/// every byte is a name character.
Text BadCharacterText(const Text& name)
{
    for (std::uint64_t i = 0; i < name.Length(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsNameCharacter(c))
            continue;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned int>(c));
        return Text("Character 0x") + hex + " ('" + static_cast<char>(c) + "') of variable '" + name + "' not allowed";
    }
    return Text();
}

/// Word i of the statement, dequoted; the empty text when the statement has no such word.
Text DequotedWord(const StringList& words, std::uint64_t i, const Tokenizer::Configuration& config)
{
    return i < words.Count() ? Tokenizer::Dequote(words[i], config) : Text();
}

} // namespace

bool IsNameCharacter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == 0xC4 ||
        c == 0xD6 || c == 0xDC || c == 0xDF || c == 0xE4 || c == 0xF6 || c == 0xFC;
}

void SanitizeName(Text& name)
{
    for (std::uint64_t i = 0; i < name.Length(); ++i)
        if (!IsNameCharacter(static_cast<unsigned char>(name[i])))
            name[i] = '_';
}

// ---------------------------------------------------------------- commands

Command::Name::Name(const Text& def)
{
    const bool parsed = Parse(def);
    QV_DETAIL_CHECK(parsed, ::Except::Detail::Report(At("CLI::Command::Name::Name", __LINE__),
                                                     ::Except::Detail::WithValueText("Parse(def)", "def", def,
                                                                                     "evaluates to false")));
}

bool Command::Name::Parse(const Text& def)
{
    const StringList words(def);
    if (words.Count() == 0)
        return false;
    Text first = words[0];
    SanitizeName(first);
    usage = first;
    if (words.Count() >= 2)
        usage = usage + " <" + words.fuse(1, words.Count() - 1, "> <", 3) + ">";
    name = first;
    return true;
}

Command::Command(const Name& name, Action action) : NamedItem(name.name), action(std::move(action)), usage(name.usage) {}

Command::Command(const Name& name, TextAction textAction)
    : NamedItem(name.name),
      action([textAction = std::move(textAction)](const std::shared_ptr<Command>&, const StringList& words,
                                                  const Tokenizer::Configuration& config) {
          textAction(DequotedWord(words, 1, config));
      }),
      usage(name.usage), completionKind(completeText)
{
}

Command::Command(const Name& name, TwoTextAction twoTextAction)
    : NamedItem(name.name),
      action([twoTextAction = std::move(twoTextAction)](const std::shared_ptr<Command>&, const StringList& words,
                                                        const Tokenizer::Configuration& config) {
          twoTextAction(DequotedWord(words, 1, config), DequotedWord(words, 2, config));
      }),
      usage(name.usage)
{
}

Command::Command(const Name& name, PlainTextAction plainAction, std::uint32_t kind)
    : NamedItem(name.name),
      action([plainAction](const std::shared_ptr<Command>&, const StringList& words, const Tokenizer::Configuration& config) {
          plainAction(DequotedWord(words, 1, config));
      }),
      usage(name.usage), completionKind(kind)
{
}

void Command::Invoke(const StringList& words, const Tokenizer::Configuration& config)
{
    action(shared_from_this(), words, config);
}

// ---------------------------------------------------------------- variables

bool Variable::SetComponents(const Text&, const Text&)
{
    return false;
}

// ---------------------------------------------------------------- tables

template <class T> void ItemTable<T>::CheckInvariant(const char* function) const
{
    const std::uint64_t names = table.Count();
    const std::uint64_t items = Super::Count();
    if (names == items)
        return;
    const Text site = Text("CLI::ItemTable<") + Detail::ItemClassName<T>() + ">::" + function;
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(At(site.c_str(), __LINE__),
                                                    ::Except::Detail::ComparisonText(
                                                        "table.Count()", "==", "Super::Count()",
                                                        ::Except::Detail::ValueText(names),
                                                        ::Except::Detail::ValueText(items))));
}

template <class T> std::shared_ptr<T> ItemTable<T>::Query(const Text& name) const
{
    CheckInvariant("Query");
    std::uint64_t index = 0;
    if (!table.Query(name, index))
        return nullptr;
    return (*this)[index];
}

template <class T> void ItemTable<T>::Set(const Text& name, const std::shared_ptr<T>& item)
{
    if (table.Contains(name)) {
        const Text site = Text("CLI::ItemTable<") + Detail::ItemClassName<T>() + ">::Set";
        QV_DETAIL_CHECK(false, ::Except::Detail::Report(At(site.c_str(), __LINE__),
                                                        ::Except::Detail::WithValueText("!table.IsSet(name)", "name", name,
                                                                                        "evaluates to false")));
        return;
    }
    const std::uint64_t index = Super::Count();
    Super::Append(item);
    table.SetNew(name, index);
    CheckInvariant("Set");
}

template <class T> void ItemTable<T>::Unset(const Text& name)
{
    std::uint64_t erased = 0;
    if (!table.UnsetAndGet(name, erased))
        return;
    Super::Erase(erased);
    for (auto& carrier : table)
        if (carrier.used && carrier.value() > erased)
            --carrier.value();
    CheckInvariant("Unset");
}

template class ItemTable<Command>;
template class ItemTable<Variable>;
template class ItemTable<Folder>;

// ---------------------------------------------------------------- folders

namespace {

/// An ancestor shows in a path when it is not the unnamed root.
bool ShowsInPath(const Folder& folder)
{
    return folder.GetParent() != nullptr || folder.GetName().IsNotEmpty();
}

} // namespace

Text Folder::GetPath() const
{
    Text path = GetName();
    for (std::shared_ptr<Folder> above = GetParent(); above; above = above->GetParent())
        if (ShowsInPath(*above))
            path = above->GetName() + "/" + path;
    return path;
}

Text Folder::GetShortPath() const
{
    Text path = GetName();
    std::shared_ptr<Folder> above = GetParent();
    for (int prepended = 0; above && prepended < 2; ++prepended, above = above->GetParent())
        if (ShowsInPath(*above))
            path = above->GetName() + "/" + path;
    if (above && ShowsInPath(*above))
        path = Text("(...)/") + path;
    return path;
}

bool Folder::IsWithin(const std::shared_ptr<Folder>& other) const
{
    if (!other)
        return false;
    if (other.get() == this)
        return true;
    for (std::shared_ptr<Folder> above = GetParent(); above; above = above->GetParent())
        if (above == other)
            return true;
    return false;
}

std::shared_ptr<Variable> Folder::SetVariable(const std::shared_ptr<Variable>& variable)
{
    const Text& name = variable->GetName();
    const Text bad = BadCharacterText(name);
    if (bad.IsNotEmpty())
        throw Except::Program::ParameterFault(At("CLI::Folder::SetVariable", __LINE__), bad);
    if (variables.Query(name))
        throw Except::Program::UniquenessViolation(At("CLI::Folder::SetVariable", __LINE__),
                                                   Text("Variable '") + name + "' already defined in context '" + GetPath() +
                                                       "'");
    variables.Set(name, variable);
    return variable;
}

std::shared_ptr<Folder> Folder::GetOrCreateFolder(const Text& name)
{
    const Text bad = BadCharacterText(name);
    if (bad.IsNotEmpty())
        throw Except::Program::ParameterFault(bad.c_str());
    if (std::shared_ptr<Folder> existing = folders.Query(name))
        return existing;
    auto created = std::make_shared<Folder>(shared_from_this(), name);
    folders.Set(name, created);
    return created;
}

} // namespace CLI
