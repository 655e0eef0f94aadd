// interpreter.cpp - construction, path resolution, execution and tree editing.
#include "include/string/cli/interpreter.h"

#include <algorithm>
#include <cstring>

#include "include/except/assert.h"
#include "include/string/cli/variables.h"
#include "include/string/conversion.h"

namespace CLI {

namespace {

using Text = StringTemplate<char>;

/// Replaces the configuration's separators by the given characters.
void SetSeparators(Tokenizer::Configuration& config, const char* separators)
{
    // Clears the whole table first, because AddSeparators adds to what is already marked.
    std::fill(std::begin(config.separators), std::end(config.separators), false);
    config.AddSeparators(separators);
}

/// Double and single quotes, each closed by itself, with '\\' escaping inside them.
void SetQuotes(Tokenizer::Configuration& config)
{
    config.AddQuote('"', 1);
    config.AddQuote('\'', 2);
    config.escapeCharacter = '\\';
}

bool BeginsWithSlash(const Text& text)
{
    // Tested on the raw text, since cutting at '/' removes the slash and the segments no longer
    // tell an absolute path from a relative one.
    return text.Length() > 0 && text[0] == '/';
}

/// The variable an assignment to a new name creates: the first type that takes the text.
Variable* InferVariable(const Text& name, const Text& text)
{
    // The order matters: "5" becomes an integer and has to be tried before float, which could take
    // it as well. "1.5" falls through to float.
    int integer = 0;
    if (StringConversion::TryParseInt(text.c_str(), integer))
        return new IntVariable(name, integer);
    float real = 0.0f;
    if (StringConversion::TryParseFloat(text.c_str(), real))
        return new FloatVariable(name, real);
    // Tried on a local object first, so a text that does not fit leaves nothing to free; only a
    // success is copied to the heap.
    VectorVariable<3> three(name);
    if (three.FromString(text))
        return new VectorVariable<3>(three);
    VectorVariable<4> four(name);
    if (four.FromString(text))
        return new VectorVariable<4>(four);
    // The fallback needs no parse, so a new name gets a variable whatever its text is.
    return new StringVariable(name, text);
}

std::unique_ptr<Interpreter>& ProgramInterpreter()
{
    // Built on first use, so it is ready even when another file's static initialiser asks for the
    // interpreter.
    static std::unique_ptr<Interpreter> interpreter;
    return interpreter;
}

} // namespace

OutputFunction& OutputHook()
{
    // Starts as a function that does nothing, so a message sent before InitBuiltinCommands is
    // dropped instead of calling an empty std::function, which would throw.
    static OutputFunction hook = [](const Text&) {};
    return hook;
}

std::function<void()>& FocusChangeHook()
{
    static std::function<void()> hook = [] {};
    return hook;
}

Interpreter& GetInterpreter()
{
    std::unique_ptr<Interpreter>& interpreter = ProgramInterpreter();
    if (!interpreter)
        interpreter = std::make_unique<Interpreter>();
    return *interpreter;
}

void ResetInterpreter()
{
    // References obtained from GetInterpreter before this call dangle afterwards. The new
    // interpreter has no global commands until InitBuiltinCommands runs on it; the two hooks are
    // separate statics and keep their values.
    ProgramInterpreter() = std::make_unique<Interpreter>();
}

// ---------------------------------------------------------------- construction

Interpreter::Interpreter()
{
    // Three levels of cutting: lines into statements at line feed and ';', statements into words
    // at blanks, paths into segments at '/'. Paths get no quotes, so a quote character in a path
    // is an ordinary one.
    SetSeparators(pathConfiguration, "/");
    SetSeparators(wordConfiguration, " ");
    SetQuotes(wordConfiguration);
    SetSeparators(lineConfiguration, "\n;");
    SetQuotes(lineConfiguration);
    // The null parent marks the root; path resolution, listing and removal recognise it by that.
    root = std::make_shared<Folder>(nullptr, Text());
    focus = root;
}

void Interpreter::CutPath(const Text& path)
{
    // pathSegments is shared by the path methods, and each call here replaces it. Copy a segment
    // that is still needed after another lookup.
    pathSegments.Clear();
    (void)Tokenizer::Tokenize(path, pathConfiguration, pathSegments);
}

// ---------------------------------------------------------------- resolution

std::shared_ptr<Folder> Interpreter::ResolveFolder(bool startAtRoot)
{
    if (pathSegments.IsEmpty()) {
        errorText = "Missing argument";
        return nullptr;
    }
    std::shared_ptr<Folder> current = startAtRoot ? root : focus;
    // Walks all segments but the last, which is left to the caller: for "a/b/x" it enters a, then
    // b, and returns b. Callers that want the last one entered too append "." first.
    for (std::uint64_t i = 0; i + 1 < pathSegments.Count(); ++i) {
        const Text& segment = pathSegments[i];
        if (segment == ".")
            continue;
        if (segment == ".." || segment == "~" || segment == "-") {
            std::shared_ptr<Folder> parent = current->GetParent();
            if (!parent) {
                errorText = "Can't exit folder. Folder is root";
                return nullptr;
            }
            if (segment == "..") {
                current = parent;
                continue;
            }
            // Climbs to the topmost folder below the root. From /a/b/c, parent runs through b, a
            // and the root, where the loop stops with current at a. Starting in /a, the loop does
            // not run and current stays.
            for (; parent->GetParent(); parent = current->GetParent())
                current = parent;
            continue;
        }
        std::shared_ptr<Folder> next = current->folders.Query(segment);
        if (!next) {
            errorText = Text("Folder does not exist: '") + segment + "'";
            return nullptr;
        }
        current = next;
    }
    return current;
}

bool Interpreter::_Resolve(const Text& path)
{
    // Cleared first, so a failed call does not leave the results of an earlier path behind.
    resolvedFolder.reset();
    resolvedVariable.reset();
    resolvedCommand.reset();
    CutPath(path);
    if (pathSegments.IsEmpty()) {
        errorText = "Path empty";
        return false;
    }
    // Changes the segment in place before the queries, so callers reading pathSegments.Last()
    // afterwards get the same name that was looked up.
    SanitizeName(pathSegments.Last());
    resolvedFolder = ResolveFolder(BeginsWithSlash(path));
    if (!resolvedFolder) {
        // Replaces the more precise text ResolveFolder has just set.
        errorText = "Unable to _Resolve parent folder";
        return false;
    }
    // Finding neither is no failure: the folder exists, and the caller decides whether a missing
    // name is to be created or refused.
    resolvedVariable = resolvedFolder->variables.Query(pathSegments.Last());
    resolvedCommand = resolvedFolder->commands.Query(pathSegments.Last());
    return true;
}

std::shared_ptr<Command> Interpreter::FindCommand(const Text& path)
{
    CutPath(path);
    if (pathSegments.IsEmpty())
        return nullptr;
    const std::shared_ptr<Folder> folder = ResolveFolder(BeginsWithSlash(path));
    if (!folder)
        return nullptr;
    // The folder's own command hides a global one. The global table is asked for single-segment
    // paths only, "/ls" included, but not for "video/ls".
    if (std::shared_ptr<Command> command = folder->commands.Query(pathSegments.Last()))
        return command;
    return pathSegments.Count() == 1 ? globalCommands.Query(pathSegments.Last()) : nullptr;
}

std::shared_ptr<Variable> Interpreter::FindVariable(const Text& path)
{
    CutPath(path);
    if (pathSegments.IsEmpty())
        return nullptr;
    const std::shared_ptr<Folder> folder = ResolveFolder(BeginsWithSlash(path));
    // A missing name gives null without touching errorText, which is set only when the folder part
    // fails; callers word that message themselves.
    return folder ? folder->variables.Query(pathSegments.Last()) : nullptr;
}

std::shared_ptr<Folder> Interpreter::FindFolder(const Text& path)
{
    CutPath(path);
    if (pathSegments.IsNotEmpty()) {
        // The extra "." takes the place of the last segment, so ResolveFolder also enters the last
        // real name: "a/b" is walked as a, b.
        pathSegments.Append(".");
        return ResolveFolder(BeginsWithSlash(path));
    }
    // "/" leaves no segments and would otherwise be reported as an error.
    if (path == "/")
        return root;
    errorText = Text("No segments given in '") + path + "'";
    return nullptr;
}

// ---------------------------------------------------------------- execution

bool Interpreter::Execute(const char* line)
{
    // A local list, so the statements still to run survive the changes ExecuteStatement makes to
    // words and pathSegments.
    StringList statements;
    (void)Tokenizer::Tokenize(line, std::strlen(line), lineConfiguration, statements);
    // Stops at the first failing statement; what the earlier ones did stays done.
    for (std::uint64_t i = 0; i < statements.Count(); ++i)
        if (!ExecuteStatement(statements[i].c_str()))
            return false;
    return true;
}

bool Interpreter::ExecuteStatement(const char* statement)
{
    words.Clear();
    (void)Tokenizer::Tokenize(statement, std::strlen(statement), wordConfiguration, words);
    if (words.IsEmpty())
        return true;
    // The path is word 0: a statement handed in with leading blanks is still absolute when its
    // first word begins with '/'.
    CutPath(words[0]);
    if (pathSegments.IsEmpty())
        return true;
    executingFolder = ResolveFolder(BeginsWithSlash(words[0]));
    if (!executingFolder)
        return false;
    const Text name = pathSegments.Last();
    // Only a word standing alone can show a variable, and it then wins over a command of that
    // name. With further words, the variables are not looked at.
    if (words.Count() == 1) {
        if (std::shared_ptr<Variable> variable = executingFolder->variables.Query(name)) {
            if (showVariable)
                showVariable(variable);
            executingFolder.reset();
            return true;
        }
    }
    executingCommand = executingFolder->commands.Query(name);
    // The fallback applies to any path length, unlike in FindCommand: "video/ls" runs the global
    // ls when the folder video exists and has no ls of its own.
    if (!executingCommand)
        executingCommand = globalCommands.Query(name);
    if (!executingCommand) {
        executingFolder.reset();
        errorText = Text("Command or Variable unknown: '") + name + "'";
        return false;
    }
    // What the command achieves does not reach the caller: "unset missing; set a 5" prints an
    // error for the first statement and still runs the second.
    executingCommand->Invoke(words, wordConfiguration);
    // Releases the shared ownership, so a command or folder removed from the tree is not kept
    // alive from here.
    executingCommand.reset();
    executingFolder.reset();
    return true;
}

// ---------------------------------------------------------------- tree editing and focus

std::shared_ptr<Variable> Interpreter::AddVariable(const std::shared_ptr<Variable>& variable)
{
    return focus->SetVariable(variable);
}

std::shared_ptr<Variable> Interpreter::SetVariable(const Text& path, const Text& text)
{
    if (!_Resolve(path))
        return nullptr;
    const Text name = pathSegments.Last();
    // Checked for existing variables as well as new ones. Since a lone word shows a variable
    // before any command is sought, a variable named "ls" would hide the bare command.
    if (resolvedCommand || globalCommands.Query(name)) {
        errorText = Text("The requested variable name ('") + name + "') is already assigned to a command";
        return nullptr;
    }
    // The type is inferred only here, at creation; later assignments go through FromString of the
    // type chosen then.
    if (!resolvedVariable)
        return resolvedFolder->variables.Set(InferVariable(name, text));
    // Has to come before FromString, which would already change the value.
    if (resolvedVariable->GetProtection() & NoModify) {
        errorText = Text("Variable '") + path + "' is write-protected";
        return nullptr;
    }
    if (!resolvedVariable->FromString(text)) {
        errorText = "Assigment failed";
        return nullptr;
    }
    return resolvedVariable;
}

bool Interpreter::UnsetVariable(const Text& path)
{
    if (!_Resolve(path))
        return false;
    if (!resolvedVariable) {
        errorText = Text("Variable not defined: '") + pathSegments.Last() + "'";
        return false;
    }
    if (resolvedVariable->GetProtection() & NoUnset) {
        errorText = Text("Variable '") + path + "' is protected";
        return false;
    }
    // resolvedVariable still shares ownership, so the variable itself lives on at least until the
    // next _Resolve.
    resolvedFolder->variables.Unset(resolvedVariable->GetName());
    return true;
}

std::shared_ptr<Folder> Interpreter::CreateFolder(const Text& path)
{
    CutPath(path);
    if (pathSegments.IsEmpty())
        return nullptr;
    const std::shared_ptr<Folder> parent = ResolveFolder(BeginsWithSlash(path));
    if (!parent)
        return nullptr;
    const Text name = pathSegments.Last();
    // A taken name gives null, not the existing folder, and leaves the focus where it was.
    if (parent->folders.Query(name))
        return nullptr;
    auto folder = std::make_shared<Folder>(parent, name);
    parent->folders.Set(name, folder);
    // The focus moves into the new folder, so AddVariable and relative paths that follow land
    // there until the caller moves it back.
    focus = folder;
    return folder;
}

void Interpreter::RemoveFolder(const std::shared_ptr<Folder>& folder)
{
    if (!folder)
        return;
    // The root has no parent and therefore cannot be removed.
    const std::shared_ptr<Folder> parent = folder->GetParent();
    if (!parent)
        return;
    // Done before Unset, so the focus does not stay in a folder already taken out of the tree.
    if (focus->IsWithin(parent))
        focus = parent;
    parent->folders.Unset(folder->GetName());
}

bool Interpreter::ChangeFolder(const Text& path)
{
    CutPath(path);
    // As in FindFolder, "." gets the last name entered. It also covers paths without segments: "/"
    // leads to the root, and an empty path keeps the focus and succeeds.
    pathSegments.Append(".");
    std::shared_ptr<Folder> folder = ResolveFolder(BeginsWithSlash(path));
    if (!folder)
        return false;
    focus = folder;
    return true;
}

bool Interpreter::LeaveFolder()
{
    std::shared_ptr<Folder> parent = focus->GetParent();
    if (!parent)
        return false;
    focus = parent;
    return true;
}

void Interpreter::SetFocus(const std::shared_ptr<Folder>& folder)
{
    if (!folder) {
        // Refusing null keeps focus always pointing at a folder, which ResolveFolder and
        // LeaveFolder rely on when they use it untested.
        QV_DETAIL_CHECK(false, ::Except::Detail::ReportText(TCodeLocation(__FILE__, "CLI::Interpreter::SetFocus", __LINE__),
                                                            "Trying to set NULL focus"));
        return;
    }
    focus = folder;
}

void Interpreter::PushFocus(const std::shared_ptr<Folder>& folder)
{
    // Pushed before the change, and also when SetFocus then refuses a null folder, so each push
    // can be matched by one pop.
    focusStack.Append(std::shared_ptr<Folder>(focus));
    SetFocus(folder);
}

void Interpreter::PopFocus()
{
    if (focusStack.IsEmpty()) {
        QV_DETAIL_CHECK(false, ::Except::Detail::ReportText(TCodeLocation(__FILE__, "CLI::Interpreter::PopFocus", __LINE__),
                                                            "[focusStack.IsNotEmpty()] evaluates to false"));
        return;
    }
    // Copied out before Erase, which removes the stack's own entry.
    std::shared_ptr<Folder> top = focusStack.Last();
    focusStack.Erase(focusStack.Count() - 1);
    SetFocus(top);
}

template <class A> std::shared_ptr<Command> Interpreter::AddCommandOf(const Text& definition, A action)
{
    CutPath(definition);
    // The whole definition has been cut at '/', so only the part behind the last slash is parsed:
    // "video/reset [name]" adds reset to video. A usage text given here must therefore contain no
    // slash.
    if (pathSegments.IsEmpty())
        return nullptr;
    const std::shared_ptr<Folder> folder = ResolveFolder(BeginsWithSlash(definition));
    if (!folder)
        return nullptr;
    Command::Name name;
    if (!name.Parse(pathSegments.Last()))
        return nullptr;
    // An existing command is returned as it is, and the new action is dropped.
    if (std::shared_ptr<Command> existing = folder->commands.Query(name.name))
        return existing;
    auto command = std::make_shared<Command>(name, std::move(action));
    // With this kind, Complete hands the line back unchanged; a caller wanting completion sets
    // another kind on the returned command.
    command->SetCompletionKind(completeNone);
    folder->commands.Set(name.name, command);
    return command;
}

std::shared_ptr<Command> Interpreter::AddCommand(const Text& definition, Command::TextAction action)
{
    return AddCommandOf(definition, std::move(action));
}

std::shared_ptr<Command> Interpreter::AddCommand(const Text& definition, Command::TwoTextAction action)
{
    return AddCommandOf(definition, std::move(action));
}

} // namespace CLI
