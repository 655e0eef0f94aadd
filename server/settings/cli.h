// cli.h - the command interpreter's tree of folders and variables, as far as the server's
// start-up, main loop and round commit use it: variables with a text form, folders that nest,
// a focus that start-up code moves, lookup by path and a depth-first walk.
//
// This is the small in-memory tree the server runs on until the interpreter proper (completion,
// help, the remote console) replaces it; the names and the contract are the interpreter's, so
// callers do not change then. Commands are registered by path and run by path with their
// parameters by position; their output lines go to the output function of the console that ran
// them, and to the game log while no console has set one.
//
// Invariants:
//   1. A folder's variables and sub-folders keep insertion order; names are unique within a
//      folder (adding a variable of an existing name replaces it in its slot).
//   2. ForEachVariable visits a folder's variables, then recurses into its sub-folders in order.
//   3. The root folder has the empty name and the path ""; a folder's path is the names from the
//      top joined by "/" without a leading "/"; a variable's path is "/" + folder path + "/" + name
//      ("/Rules/Nexus/enableAI").
//   4. The focus is never null; PopFocus on an empty focus stack is a fatal assertion.
//   5. A command's path is its folder's path and its name, like a variable's; a command and a
//      variable of one name may share a folder.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "include/string/str_class.h"

namespace CLI {

class Folder;

/// A variable of the tree: a value with a text form.
class Variable {
public:
    Variable(const StringTemplate<char>& name, const StringTemplate<char>& typeText) : name(name), typeText(typeText) {}
    virtual ~Variable() = default;
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    /// The value as text.
    virtual StringTemplate<char> GetText() const = 0;
    /// Sets the value from text; false (nothing changed) when the text is refused.
    virtual bool SetText(const StringTemplate<char>& text) = 0;
    /// The text describing the accepted values ("[false,true]", "[-1,2147483647]").
    virtual StringTemplate<char> GetRangeText() const { return {}; }

    const StringTemplate<char>& GetName() const { return name; }         ///< the name within its folder
    const StringTemplate<char>& GetTypeText() const { return typeText; } ///< "Bool", "Int32", ...
    Folder* GetFolder() const { return folder; }                         ///< the folder holding it, or null
    StringTemplate<char> GetPath() const;                                ///< invariant 3

private:
    friend class Folder;
    StringTemplate<char> name;
    StringTemplate<char> typeText;
    Folder* folder = nullptr; ///< set when added to a folder
};

/// A command of the tree: its name, its declaration ("saveTo fileName"), a description and
/// what it does, given its parameters by position (missing ones are empty texts).
struct Command {
    using Run = std::function<void(const std::vector<StringTemplate<char>>& parameters)>;
    StringTemplate<char> name;
    StringTemplate<char> declaration;
    StringTemplate<char> description;
    Run run;
};

/// A folder of variables and sub-folders.
class Folder {
public:
    Folder(const StringTemplate<char>& name, Folder* parent) : name(name), parent(parent) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    /// The sub-folder of that name, created at the end when missing.
    Folder& GetOrCreateFolder(const StringTemplate<char>& folderName);
    /// The sub-folder of that name, or null.
    Folder* FindFolder(const StringTemplate<char>& folderName) const;
    /// Adds the variable (invariant 1).
    void AddVariable(const std::shared_ptr<Variable>& variable);
    /// The variable of that name in this folder, or null.
    std::shared_ptr<Variable> FindLocalVariable(const StringTemplate<char>& variableName) const;
    /// Adds the command (a command of the same name is replaced).
    void AddCommand(const std::shared_ptr<Command>& command);
    /// The command of that name in this folder, or null.
    std::shared_ptr<Command> FindLocalCommand(const StringTemplate<char>& commandName) const;
    /// Invariant 2.
    void ForEachVariable(const std::function<void(Variable&)>& fn) const;
    /// Removes every variable and sub-folder.
    void Clear();

    const StringTemplate<char>& GetName() const { return name; } ///< "" for the root
    Folder* GetParent() const { return parent; }                 ///< null for the root
    StringTemplate<char> GetPath() const;                        ///< invariant 3

private:
    StringTemplate<char> name;
    Folder* parent;
    std::vector<std::shared_ptr<Variable>> variables;
    std::vector<std::unique_ptr<Folder>> folders;
    std::vector<std::shared_ptr<Command>> commands;
};

/// The tree with its focus.
class Interpreter {
public:
    Interpreter() : root(StringTemplate<char>(), nullptr), focus(&root) {}

    Folder& GetRoot() { return root; }     ///< the top folder
    Folder& GetFocus() { return *focus; }  ///< where relative names are created
    /// Creates the folders of path (absolute when it begins with "/", else below the focus) and
    /// focuses the last one.
    Folder& CreateFolder(const StringTemplate<char>& path);
    void PushFocus() { focusStack.push_back(focus); } ///< saves the focus
    void PopFocus();                                  ///< restores the last saved focus (invariant 4)
    /// Adds a variable to the focused folder.
    void AddVariable(const std::shared_ptr<Variable>& variable) { focus->AddVariable(variable); }
    /// The variable at "/" + folder path + "/" + name, or null.
    std::shared_ptr<Variable> FindVariable(const StringTemplate<char>& path);
    /// Adds a command from its declaration: the first word is its path (absolute when it begins
    /// with "/", else in the focused folder; missing folders are created), the rest names its
    /// parameters. The focus does not move.
    Command& AddCommand(const StringTemplate<char>& declaration, Command::Run run);
    /// The command at path (invariant 5), or null.
    std::shared_ptr<Command> FindCommand(const StringTemplate<char>& path);
    /// Runs the command at path; false when there is none.
    bool RunCommand(const StringTemplate<char>& path, const std::vector<StringTemplate<char>>& parameters);
    /// Where command output lines go from now on (the console that runs commands); empty: the
    /// game log.
    void SetOutput(std::function<void(const StringTemplate<char>&)> output) { this->output = std::move(output); }
    /// One output line of the running command.
    void WriteLine(const StringTemplate<char>& line);
    /// Empties the tree and the focus stack (tests and a fresh set-up); the output stays.
    void Reset();

private:
    /// The folder of path's last piece (created when create), with that piece; null when missing.
    Folder* FolderOf(const StringTemplate<char>& path, bool create, StringTemplate<char>& last);

    std::function<void(const StringTemplate<char>&)> output;
    Folder root;
    Folder* focus;
    std::vector<Folder*> focusStack;
};

/// The process's interpreter, built on first use.
Interpreter& GetInterpreter();

} // namespace CLI
