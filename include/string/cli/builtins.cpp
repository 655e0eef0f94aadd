// builtins.cpp - registration, output texts and actions of the global commands.
#include "include/string/cli/builtins.h"

namespace CLI {

namespace {

using Text = StringTemplate<char>;

void Out(const Text& text)
{
    // The hook is fetched anew for each message, so a sink assigned to OutputHook later takes
    // effect from the next message on.
    OutputHook()(text);
}

const char* const listDescription =
    "Displays the content of the current folder.\nCommands are displayed with a leading asterisk (e.g. '*command'), "
    "folders in brackets (e.g. '[folder]'), and variables just plain (e.g. 'variable').";

const char* ProtectionPhrase(std::uint32_t protection)
{
    // Compares the whole mask instead of testing single bits, so each combination meets one case
    // and the last return is left for NoModify alone. A further protection flag would end up there
    // too and needs its own case.
    if (protection == 0)
        return "may be modified and/or unset as required";
    if (protection == (NoUnset | NoModify))
        return "fully protected (You may neither modify nor unset this variable)";
    if (protection == NoUnset)
        return "may be modified but not unset";
    return "may be unset but not modified";
}

Text SupportedValues(const Text& range)
{
    // The line break is part of the result, so callers append it without a test: a variable
    // without a range adds nothing, not even an empty line.
    return range.IsNotEmpty() ? Text("\nSupported values are ") + range : Text();
}

/// " [a]", " [a] [b]" or " [a] [b] [c]" for count folders from first on.
Text FolderRow(const ItemTable<Folder>& folders, std::uint64_t first, std::uint64_t count)
{
    // There is no bounds check here: first + count must not exceed folders.Count(). CmdList keeps
    // to that through its loop conditions and by passing count - i for the last row.
    Text row;
    for (std::uint64_t i = first; i < first + count; ++i)
        row = row + " [" + folders[i]->GetName() + "]";
    return row;
}

} // namespace

namespace {

/// A global command under the definition's name, or the one already held there (kept as it is).
template <class Action>
std::shared_ptr<Command> RegisterGlobal(Interpreter& cli, const Text& definition, Action action, std::uint32_t kind)
{
    // The definition goes to Parse whole, without the cut at '/' that AddCommandOf makes first, so
    // a usage text such as "command/variable/folder" can be registered here.
    Command::Name name;
    if (!name.Parse(definition))
        return nullptr;
    // Looked up before anything is built: for a name already held, the new action and kind are
    // dropped and the caller gets the older command.
    if (std::shared_ptr<Command> existing = cli.GetGlobalCommands().Query(name.name))
        return existing;
    auto command = std::make_shared<Command>(name, std::move(action));
    command->SetCompletionKind(kind);
    cli.GetGlobalCommands().Set(name.name, command);
    return command;
}

} // namespace

std::shared_ptr<Command> RegisterGlobalCommand(Interpreter& cli, const Text& definition, Command::TextAction action,
                                               std::uint32_t kind)
{
    return RegisterGlobal(cli, definition, std::move(action), kind);
}

std::shared_ptr<Command> RegisterGlobalCommand(Interpreter& cli, const Text& definition, Command::TwoTextAction action)
{
    return RegisterGlobal(cli, definition, std::move(action), completeVariable);
}

void InitBuiltinCommands(Interpreter& cli, OutputFunction defaultOutput)
{
    // Both hooks belong to the program, not to cli: calling this for a second interpreter
    // redirects the output of the first as well.
    OutputHook() = std::move(defaultOutput);
    FocusChangeHook() = [] {};
    // Each action below keeps a copy of this plain pointer, so the interpreter has to stay at its
    // address and outlive any call of these commands.
    Interpreter* at = &cli;
    // Registration returns null when the definition yields no name, so the description is set only
    // on a command that exists.
    const auto describe = [](const std::shared_ptr<Command>& command, const char* text) {
        if (command)
            command->SetDescription(text);
    };
    describe(RegisterGlobalCommand(cli, "help command/variable/folder", [at](const Text& t) { CmdHelp(*at, t); }, completeAny),
             "Enter 'ls' or 'list' to list all available commands.\nAdditionally 'help <variable/command>' will query "
             "the respective help entry.");
    describe(RegisterGlobalCommand(cli, "ls [folder]", [at](const Text& t) { CmdList(*at, t); }, completeFolder),
             listDescription);
    // This makes a second command object, not a second entry for the one under "ls", so
    // ListCommands prints the two on separate lines.
    describe(RegisterGlobalCommand(cli, "list [folder]", [at](const Text& t) { CmdList(*at, t); }, completeFolder),
             listDescription);
    describe(RegisterGlobalCommand(cli, "set variable value", [at](const Text& p, const Text& v) { CmdSet(*at, p, v); }),
             "Registers a new variable or updates the value of an existing one.\nVariables may be read-only "
             "preventing you from changing their value, others may execute arbitrary code upon modification.");
    describe(RegisterGlobalCommand(cli, "unset variable", [at](const Text& t) { CmdUnset(*at, t); }, completeVariable),
             "Unregisters a variable. Variables may be protected against this kind of operation.");
    describe(RegisterGlobalCommand(cli, "cd folder", [at](const Text& t) { CmdChangeFolder(*at, t); }, completeFolder),
             "Changes the active folder. Use 'cd <folder>' to change into a specific folder.\nEntering 'cd ..' will "
             "change into the respective parent folder and 'cd /' will change the active directory to the root folder. "
             "You may also specify an entire path (e.g. 'cd ../path0/subpath/../othersubpath'). The respective target "
             "folder(s) must exist for this operation to be successful.");
    describe(RegisterGlobalCommand(cli, "typeof variable", [at](const Text& t) { CmdTypeOf(*at, t); }, completeVariable),
             "Queries the type and protection of a variable.\nVariable types may vary from primitive types like "
             "integers, booleans, strings, or floats to very complex ones.");
    // ExecuteStatement calls this for a statement that is just a variable's name. Left unset, such
    // a statement would succeed without printing anything.
    cli.showVariable = &ShowVariable;
}

void ShowVariable(const std::shared_ptr<Variable>& variable)
{
    Out(variable->GetName() + ": " + variable->ToString());
}

void ListCommands(const ItemTable<Command>& table, const Text& suffix)
{
    for (std::uint64_t i = 0; i < table.Count(); ++i) {
        const Command* command = table[i].get();
        // Two entries count as the same command when their pointers are equal, whatever their
        // names. Looking back over entries 0 to i - 1 tells whether this one was printed already
        // and keeps the listing in table order.
        bool listedBefore = false;
        for (std::uint64_t j = 0; j < i && !listedBefore; ++j)
            listedBefore = table[j].get() == command;
        if (listedBefore)
            continue;
        // A command held at entries 0, 2 and 3 is printed at 0, with its name and "/" put in front
        // twice; at 2 and 3 the look-back skips it.
        Text line(" *");
        for (std::uint64_t j = i + 1; j < table.Count(); ++j)
            if (table[j].get() == command)
                line = line + command->GetName() + "/";
        Out(line + command->GetUsage() + suffix);
    }
}

void CmdHelp(Interpreter& cli, const Text& given)
{
    const Text name = given.IsEmpty() ? Text("help") : given;
    Text text;
    // The order of the lookups decides between equal names: a variable hides a command, and a
    // command hides a folder.
    if (const std::shared_ptr<Variable> variable = cli.FindVariable(name)) {
        const Text range = variable->GetRangeText();
        // Without a description, the sentence gets its full stop only if a range follows, because
        // SupportedValues then starts a new sentence on the next line.
        if (variable->GetDescription())
            text = variable->GetName() + " (" + variable->GetTypeText() + "):\n" + *variable->GetDescription();
        else
            text = Text("No help text defined for variable '") + variable->GetName() + "' of type " +
                variable->GetTypeText() + (range.IsNotEmpty() ? "." : "");
        text = text + SupportedValues(range);
    } else if (const std::shared_ptr<Command> command = cli.FindCommand(name)) {
        text = command->GetDescription() ? command->GetName() + ":\n" + *command->GetDescription()
                                         : Text("No help text defined for command '") + command->GetName() + "'";
    } else if (const std::shared_ptr<Folder> folder = cli.FindFolder(name)) {
        text = folder->GetDescription() ? folder->GetName() + ":\n" + *folder->GetDescription()
                                        : Text("No help text defined for folder '") + folder->GetName() + "'";
    } else {
        text = Text("Unable to find requested entry '") + name + "'";
    }
    Out(text);
}

void CmdList(Interpreter& cli, const Text& path)
{
    const std::shared_ptr<Folder> folder = path.IsEmpty() ? cli.GetFocus() : cli.FindFolder(path);
    if (!folder) {
        Out(Text("'") + path + "' is not a folder");
        return;
    }
    Out("-");
    for (std::uint64_t i = 0; i < folder->variables.Count(); ++i)
        Out(Text(" ") + folder->variables[i]->GetName());
    if (folder->variables.Count() > 0)
        Out("-");
    ListCommands(folder->commands, Text());
    // The root is the folder without a parent. Global commands are listed there only, although
    // they can be called from other folders too.
    if (!folder->GetParent())
        ListCommands(cli.GetGlobalCommands(), " (global)");
    if (folder->commands.Count() > 0)
        Out("-");
    const ItemTable<Folder>& folders = folder->folders;
    const std::uint64_t count = folders.Count();
    if (count < 6) {
        for (std::uint64_t i = 0; i < count; ++i)
            Out(FolderRow(folders, i, 1));
    } else {
        // Six or more folders go three to a row. With 8, rows start at 0 and 3, the loop stops at
        // i = 6 because 6 + 3 > 8, and the last row takes 8 - 6 = 2. Five folders would still get
        // a line each.
        std::uint64_t i = 0;
        for (; i + 3 <= count; i += 3)
            Out(FolderRow(folders, i, 3));
        if (i < count)
            Out(FolderRow(folders, i, count - i));
    }
    if (count > 0)
        Out("-");
}

void CmdSet(Interpreter& cli, const Text& path, const Text& value)
{
    std::shared_ptr<Variable> variable;
    const char* text = path.c_str();
    std::uint64_t dot = 0;
    while (dot < path.Length() && text[dot] != '.')
        ++dot;
    // The first dot splits the path, so later dots stay in the selector. For "v.x" dot is 1,
    // before is "v", and the selector has 3 - 1 - 1 = 1 character, "x".
    if (dot < path.Length()) {
        const Text before = path.SubString(0, dot);
        const Text selector = path.SubString(static_cast<std::int64_t>(dot + 1), path.Length() - dot - 1);
        variable = cli.FindVariable(before);
        if (!variable) {
            Out(Text("Unknown variable: '") + before + "'. Variable must be set for component access");
            return;
        }
        // A write-protected variable takes no value from the console, whole or in part.
        if ((variable->GetProtection() & NoModify) || !variable->SetComponents(selector, value)) {
            Out(Text("Failed to update '") + path + "'");
            return;
        }
    } else {
        // Unlike the component form, which needs an existing variable, this one creates the
        // variable when the name is new.
        variable = cli.SetVariable(path, value);
        if (!variable) {
            Out(cli.GetErrorText());
            return;
        }
    }
    // The value is read back from the variable, so the operator sees what was stored rather than
    // what was typed.
    if (EchoAssignments)
        Out(variable->GetName() + " set to " + variable->ToString());
}

void CmdUnset(Interpreter& cli, const Text& path)
{
    if (!cli.UnsetVariable(path))
        Out(cli.GetErrorText());
}

void CmdChangeFolder(Interpreter& cli, const Text& path)
{
    if (!cli.ChangeFolder(path)) {
        Out(cli.GetErrorText());
        return;
    }
    // Runs only after the focus has moved, so the hook already finds the new folder. Calling an
    // empty std::function throws, hence the test.
    if (FocusChangeHook())
        FocusChangeHook()();
}

void CmdTypeOf(Interpreter& cli, const Text& path)
{
    if (const std::shared_ptr<Variable> variable = cli.FindVariable(path)) {
        Text text = Text("'") + variable->GetName() + "' is of type " + variable->GetTypeText();
        // A single component is the plain case and gets no count; a variable with three components
        // shows "[3]" after its type.
        if (variable->GetComponentCount() != 1)
            text = text + "[" + Text(static_cast<unsigned long long>(variable->GetComponentCount())) + "]";
        text = text + " and " + ProtectionPhrase(variable->GetProtection()) + "." + SupportedValues(variable->GetRangeText());
        Out(text);
    } else if (cli.FindFolder(path)) {
        Out(Text("'") + path + "' is of type folder");
    } else {
        Out(Text("Undefined variable: '") + path + "'");
    }
}

} // namespace CLI
