// cli.cpp - the in-memory folder and variable tree.
#include "server/settings/cli.h"

#include "include/except/assert.h"
#include "shared/runtimeConfig/logging.h"

namespace CLI {

namespace {

/// The pieces of a path between '/' separators, empty pieces skipped.
std::vector<StringTemplate<char>> SplitPath(const StringTemplate<char>& path)
{
    std::vector<StringTemplate<char>> parts;
    const char* text = path.c_str();
    StringTemplate<char> piece;
    // The loop runs one step past the last character so that the same branch also stores the final
    // piece. "/Rules//Nexus" gives "Rules" and "Nexus"; "" and "/" give no pieces.
    for (std::uint64_t i = 0; i <= path.Length(); ++i) {
        if (i == path.Length() || text[i] == '/') {
            if (piece.Length() > 0)
                parts.push_back(piece);
            piece = StringTemplate<char>();
        } else {
            piece += StringTemplate<char>() + text[i];
        }
    }
    return parts;
}

} // namespace

StringTemplate<char> Variable::GetPath() const
{
    // A variable directly in the root gets "//name", which FindVariable still resolves because
    // SplitPath skips the empty piece.
    return StringTemplate<char>("/") + (folder ? folder->GetPath() : StringTemplate<char>()) + "/" + name;
}

Folder& Folder::GetOrCreateFolder(const StringTemplate<char>& folderName)
{
    if (Folder* existing = FindFolder(folderName))
        return *existing;
    // Each folder is allocated on its own, so its address stays the same when the vector grows.
    // Parent pointers, the focus and the variables' folder pointers depend on that.
    folders.push_back(std::make_unique<Folder>(folderName, this));
    return *folders.back();
}

Folder* Folder::FindFolder(const StringTemplate<char>& folderName) const
{
    for (const auto& f : folders)
        if (f->name == folderName)
            return f.get();
    return nullptr;
}

void Folder::AddVariable(const std::shared_ptr<Variable>& variable)
{
    // Set before the search, as both ways out of this method need it.
    variable->folder = this;
    for (auto& v : variables)
        if (v->GetName() == variable->GetName()) {
            // Overwriting the slot keeps the walk order. Whoever still shares the old variable
            // keeps that object, not the new one.
            v = variable;
            return;
        }
    variables.push_back(variable);
}

void Folder::AddCommand(const std::shared_ptr<Command>& command)
{
    for (auto& c : commands)
        if (c->name == command->name) {
            c = command;
            return;
        }
    commands.push_back(command);
}

std::shared_ptr<Command> Folder::FindLocalCommand(const StringTemplate<char>& commandName) const
{
    for (const auto& c : commands)
        if (c->name == commandName)
            return c;
    return nullptr;
}

std::shared_ptr<Variable> Folder::FindLocalVariable(const StringTemplate<char>& variableName) const
{
    for (const auto& v : variables)
        if (v->GetName() == variableName)
            return v;
    return nullptr;
}

void Folder::ForEachVariable(const std::function<void(Variable&)>& fn) const
{
    // The walk iterates the live vectors, so fn must not add or remove variables or folders in the
    // part being visited.
    for (const auto& v : variables)
        fn(*v);
    for (const auto& f : folders)
        f->ForEachVariable(fn);
}

void Folder::Clear()
{
    variables.clear();
    commands.clear();
    // Destroys the whole subtree, so raw pointers to folders below this one dangle afterwards.
    folders.clear();
}

StringTemplate<char> Folder::GetPath() const
{
    if (!parent)
        return StringTemplate<char>();
    StringTemplate<char> above = parent->GetPath();
    // The root's path is empty, so a top folder is just "Rules" and only deeper ones get a
    // separator, as in "Rules/Nexus".
    return above.Length() > 0 ? above + "/" + name : name;
}

Folder& Interpreter::CreateFolder(const StringTemplate<char>& path)
{
    // With the focus on "Rules", the path "Nexus" leads to "Rules/Nexus" and "/Nexus" to a top
    // folder. A bare "/" focuses the root, and an empty path leaves the focus where it is.
    Folder* at = (path.Length() > 0 && path.c_str()[0] == '/') ? &root : focus;
    for (const auto& part : SplitPath(path))
        at = &at->GetOrCreateFolder(part);
    // The old focus is not saved; a caller that wants to return to it calls PushFocus first.
    focus = at;
    return *at;
}

void Interpreter::PopFocus()
{
    const bool focusStackIsNotEmpty = !focusStack.empty();
    // Checked before back(), which is undefined on an empty vector.
    QV_ASSERT(focusStackIsNotEmpty);
    focus = focusStack.back();
    focusStack.pop_back();
}

std::shared_ptr<Variable> Interpreter::FindVariable(const StringTemplate<char>& path)
{
    std::vector<StringTemplate<char>> parts = SplitPath(path);
    if (parts.empty())
        return nullptr;
    // The search starts at the root even without a leading "/", unlike FolderOf, so the focus has
    // no influence here.
    Folder* at = &root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at = at->FindFolder(parts[i]);
        if (!at)
            return nullptr;
    }
    return at->FindLocalVariable(parts.back());
}

Folder* Interpreter::FolderOf(const StringTemplate<char>& path, bool create, StringTemplate<char>& last)
{
    std::vector<StringTemplate<char>> parts = SplitPath(path);
    if (parts.empty())
        return nullptr;
    // At least one piece was found, so the path is not empty and its first character can be read.
    Folder* at = (path.c_str()[0] == '/') ? &root : focus;
    // Stops at the first missing folder when create is false. last is filled in even then, so
    // callers must test the returned folder before using it.
    for (std::size_t i = 0; i + 1 < parts.size() && at; ++i)
        at = create ? &at->GetOrCreateFolder(parts[i]) : at->FindFolder(parts[i]);
    last = parts.back();
    return at;
}

Command& Interpreter::AddCommand(const StringTemplate<char>& declaration, Command::Run run)
{
    const char* text = declaration.c_str();
    std::uint64_t end = 0;
    // For "saveTo fileName" the scan stops at 7, and only "saveTo" is treated as the path.
    while (end < declaration.Length() && text[end] != ' ')
        ++end;
    StringTemplate<char> name;
    Folder* at = FolderOf(declaration.SubString(0, end), true, name);
    // As folders are created on demand, null means the first word held no name: an empty
    // declaration, a leading space or only slashes.
    QV_ASSERT_NOT_NULL(at);
    auto command = std::make_shared<Command>();
    command->name = name;
    command->declaration = declaration;
    command->run = std::move(run);
    // The folder now shares ownership. The returned reference may dangle once a command of the
    // same name replaces this one or the tree is cleared.
    at->AddCommand(command);
    return *command;
}

std::shared_ptr<Command> Interpreter::FindCommand(const StringTemplate<char>& path)
{
    StringTemplate<char> name;
    Folder* at = FolderOf(path, false, name);
    return at ? at->FindLocalCommand(name) : nullptr;
}

bool Interpreter::RunCommand(const StringTemplate<char>& path, const std::vector<StringTemplate<char>>& parameters)
{
    // Holding a shared pointer keeps the command alive while it runs, even if it replaces itself
    // or resets the tree.
    const std::shared_ptr<Command> command = FindCommand(path);
    if (!command)
        return false;
    command->run(parameters);
    return true;
}

void Interpreter::WriteLine(const StringTemplate<char>& line)
{
    if (output)
        output(line);
    else
        Logging::Write({Logging::Severity::Common, 0}, line, nullptr, nullptr);
}

void Interpreter::Reset()
{
    root.Clear();
    // Clear may have destroyed the focused folder and those on the stack, so both are reset along
    // with the tree.
    focus = &root;
    focusStack.clear();
}

Interpreter& GetInterpreter()
{
    static Interpreter interpreter;
    return interpreter;
}

} // namespace CLI
