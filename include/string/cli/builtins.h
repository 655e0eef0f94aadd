// builtins.h - the interpreter's global commands with which an operator explores and edits the
// tree: help, ls and list, set, unset, cd and typeof, and the function that shows a variable
// named alone.
//
// Promises:
//   1. Every message, failures included, goes through OutputHook, one call per message; no
//      built-in throws or asserts on operator text, and after a failure the focus, the tables and
//      the variables are as they were.
//   2. Registering a name that is already a global command keeps that command (action, kind,
//      usage) and only replaces its description.
//   3. set reports the new value ("x set to 5"); assignments are always echoed.
//   4. The component form of set ("set v.x 5") refuses a write-protected variable as it refuses
//      any failed component update.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "include/string/cli/interpreter.h"

namespace CLI {

/// set reports every assignment.
constexpr bool EchoAssignments = true;

/// Points OutputHook at defaultOutput and FocusChangeHook at nothing, registers the seven global
/// commands in cli and installs ShowVariable. Called first when the settings tree is built.
void InitBuiltinCommands(Interpreter& cli, OutputFunction defaultOutput);

/// Adds a global command from its definition ("ls [folder]") with a one-text action; a name
/// already registered returns that command unchanged. Empty when the definition has no word.
std::shared_ptr<Command> RegisterGlobalCommand(Interpreter& cli, const StringTemplate<char>& definition,
                                               Command::TextAction action, std::uint32_t kind);
/// The same with a two-text action; the completion kind is 2 (variables).
std::shared_ptr<Command> RegisterGlobalCommand(Interpreter& cli, const StringTemplate<char>& definition,
                                               Command::TwoTextAction action);

void CmdHelp(Interpreter& cli, const StringTemplate<char>& name);
void CmdList(Interpreter& cli, const StringTemplate<char>& folderPath); ///< ls and list
void CmdSet(Interpreter& cli, const StringTemplate<char>& path, const StringTemplate<char>& value);
void CmdUnset(Interpreter& cli, const StringTemplate<char>& path);
void CmdChangeFolder(Interpreter& cli, const StringTemplate<char>& path);
void CmdTypeOf(Interpreter& cli, const StringTemplate<char>& path);

/// "name: value".
void ShowVariable(const std::shared_ptr<Variable>& variable);
/// One line per command in table order: " *", the usage text, the suffix; a command held under
/// several entries once, at its first, its name and "/" in front for each further entry.
void ListCommands(const ItemTable<Command>& table, const StringTemplate<char>& suffix);

} // namespace CLI
