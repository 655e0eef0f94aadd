// interpreter.h - the command interpreter: the root of the item tree (item.h), the focus (the
// current folder), path resolution, the execution of command lines and the operations that edit
// the tree and move the focus.
//
// Paths: segments separated by '/', absolute when the text begins with '/', "." the current
// folder, ".." the parent, "~" or "-" the top-level folder (the ancestor directly below the
// root); the last segment names the item. A command line is cut at line feeds and ';' into
// statements, a statement at blanks into words (double and single quotes group, '\\' escapes
// inside them); word 0 is the path of a command or variable.
//
// Promises:
//   1. The focus is never empty; it starts at the root.
//   2. Every operation on operator text (paths, names, assignments, lines) ends in a result or in
//      false / an empty pointer with the reason in GetErrorText(); none of them asserts or throws.
//      Only building the tree throws (AddVariable: a bad or duplicate name).
//   3. A succeeding operation leaves the error text as it was.
//   4. A command's failure does not fail its statement: commands report through OutputHook. An
//      exception thrown by a command leaves Execute; the statements after it do not run.
//   5. No operation here calls FocusChangeHook; the folder-change command does.
// The interpreter is an ordinary object: the program uses the one of GetInterpreter(), tests
// build their own. Main thread only: the scratch lists and slots assume one caller at a time.
#pragma once

#include <functional>
#include <memory>

#include "include/container/buffer.h"
#include "include/container/string_list.h"
#include "include/container/tokenizer.h"
#include "include/string/cli/item.h"
#include "include/string/str_class.h"

namespace CLI {

/// Receives one line of command output; a no-op until an output is installed.
using OutputFunction = std::function<void(const StringTemplate<char>&)>;
/// The process's output line sink (the built-in commands and the server's commands write here).
OutputFunction& OutputHook();
/// Called by the folder-change command after the focus changed; a no-op until installed.
std::function<void()>& FocusChangeHook();

class Interpreter {
public:
    Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // ---- execution
    /// Runs the statements of a command line in order; false at the first that fails (the rest
    /// does not run). True for a line without statements.
    bool Execute(const char* line);
    /// Runs one statement: a variable path alone calls showVariable, otherwise word 0 names a
    /// command of its folder or, failing that, a global command.
    bool ExecuteStatement(const char* statement);

    // ---- resolution
    /// The folder reached by every segment of pathSegments but the last, from the root or the
    /// focus; empty with the error text set when a step fails.
    std::shared_ptr<Folder> ResolveFolder(bool startAtRoot);
    /// Resolves path into the resolved folder, variable and command (the last segment sanitized).
    bool _Resolve(const StringTemplate<char>& path);
    /// The command at path; a one-segment path also finds a global command.
    std::shared_ptr<Command> FindCommand(const StringTemplate<char>& path);
    std::shared_ptr<Variable> FindVariable(const StringTemplate<char>& path); ///< the variable at path
    /// The folder at path (every segment a folder step); "/" is the root.
    std::shared_ptr<Folder> FindFolder(const StringTemplate<char>& path);
    /// The folder the running statement's command was found in.
    std::shared_ptr<Folder> GetExecutingFolder() const { return executingFolder; }

    // ---- tree editing and focus
    /// Adds the variable to the focus; throws on a bad or duplicate name.
    std::shared_ptr<Variable> AddVariable(const std::shared_ptr<Variable>& variable);
    /// Assigns text to the variable at path, creating one of the type the text suggests when
    /// there is none; empty on failure.
    std::shared_ptr<Variable> SetVariable(const StringTemplate<char>& path, const StringTemplate<char>& text);
    bool UnsetVariable(const StringTemplate<char>& path); ///< removes the variable at path
    /// Creates the folder at path (its parent must exist) and focuses it; empty when it exists
    /// already (focus kept) or the parent is missing. The name is taken as it is.
    std::shared_ptr<Folder> CreateFolder(const StringTemplate<char>& path);
    /// Removes folder from its parent; a focus within the parent moves to the parent.
    void RemoveFolder(const std::shared_ptr<Folder>& folder);
    bool ChangeFolder(const StringTemplate<char>& path); ///< focuses the folder at path
    bool LeaveFolder();                                  ///< focuses the parent; false at the root
    std::shared_ptr<Folder> GetFocus() const { return focus; }
    void SetFocus(const std::shared_ptr<Folder>& folder); ///< an empty folder is a programming error
    void PushFocus(const std::shared_ptr<Folder>& folder); ///< saves the focus, then focuses folder
    void PopFocus();                                      ///< restores the last saved focus
    StringTemplate<char> GetShortFocusPath() const { return focus->GetShortPath(); }
    /// Adds a command from a definition ("find name"), optionally preceded by a folder path; an
    /// existing command of that name is returned unchanged. Empty when the folder is missing.
    std::shared_ptr<Command> AddCommand(const StringTemplate<char>& definition, Command::TextAction action);
    /// The same with an action taking words 1 and 2.
    std::shared_ptr<Command> AddCommand(const StringTemplate<char>& definition, Command::TwoTextAction action);

    // ---- completion (completion.cpp): never executes anything, never changes the tree or focus
    /// The line with its last word completed, or empty when there is nothing to offer;
    /// candidates (cleared first) receives the completions of the last word. A first word that
    /// names no command, or one of completion kind 0, gives the line back unchanged.
    StringTemplate<char> Complete(const StringTemplate<char>& line, StringList& candidates);
    /// One path completed against any item (global commands for a one-segment path, then the
    /// folder's commands, variables and sub-folders); empty when nothing matches.
    StringTemplate<char> CompleteItem(const StringTemplate<char>& path, StringList& candidates);
    StringTemplate<char> CompleteVariable(const StringTemplate<char>& path, StringList& candidates); ///< variables, folders
    StringTemplate<char> CompleteFolder(const StringTemplate<char>& path, StringList& candidates);   ///< folders only

    // ---- state
    const StringTemplate<char>& GetErrorText() const { return errorText; }
    const std::shared_ptr<Folder>& GetRoot() const { return root; }
    ItemTable<Command>& GetGlobalCommands() { return globalCommands; }
    const Tokenizer::Configuration& GetWordConfiguration() const { return wordConfiguration; }
    const Tokenizer::Configuration& GetPathConfiguration() const { return pathConfiguration; }
    const StringList& GetPathSegments() const { return pathSegments; } ///< of the last lookup
    const std::shared_ptr<Variable>& GetResolvedVariable() const { return resolvedVariable; }
    const std::shared_ptr<Command>& GetResolvedCommand() const { return resolvedCommand; }
    const std::shared_ptr<Folder>& GetResolvedFolder() const { return resolvedFolder; }

    /// Called when a statement is a variable path alone; empty until the built-ins install it.
    std::function<void(const std::shared_ptr<Variable>&)> showVariable;

private:
    /// pathSegments := path cut at '/'.
    void CutPath(const StringTemplate<char>& path);
    /// Path completion over the groups selected by the flags (completion.cpp).
    StringTemplate<char> CompletePath(const StringTemplate<char>& path, StringList& candidates, unsigned groups);
    /// Creates a command in the folder that definition's path names, or returns the one there.
    template <class A> std::shared_ptr<Command> AddCommandOf(const StringTemplate<char>& definition, A action);

    StringTemplate<char> errorText;
    Tokenizer::Configuration pathConfiguration;
    Tokenizer::Configuration wordConfiguration;
    Tokenizer::Configuration lineConfiguration;
    StringList pathSegments; ///< scratch of the lookups
    StringList words;        ///< the running statement's words
    std::shared_ptr<Variable> resolvedVariable;
    std::shared_ptr<Command> resolvedCommand;
    std::shared_ptr<Folder> resolvedFolder;
    std::shared_ptr<Folder> focus;
    std::shared_ptr<Command> executingCommand;
    std::shared_ptr<Folder> executingFolder;
    Container::Buffer<std::shared_ptr<Folder>, 4, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>> focusStack;
    std::shared_ptr<Folder> root;
    ItemTable<Command> globalCommands;
};

/// The program's interpreter, built on first use.
Interpreter& GetInterpreter();
/// Gives the program a fresh interpreter (an empty tree, the focus at its root); the hooks stay.
/// For tests and a fresh set-up; references to the old one must not be used after it.
void ResetInterpreter();

} // namespace CLI
