// consoleTree.h - a small tree for the program's interpreter that the remote-control tests and
// fuzz target drive: the built-in commands, "Rules" with the integer roundTimer, four folders
// deep "A/B/C/D", and in the root "boom" (throws "boom went off"), "emit" (writes "a\rb", then
// 2000 'x'), and the seven commands "go1" to "go7" for completion. The interpreter's hooks are
// saved on construction and put back on destruction, with a fresh interpreter.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "include/string/cli/builtins.h"
#include "include/string/cli/interpreter.h"
#include "include/string/cli/variables.h"

namespace RemoteControlTest {

class ConsoleTree {
public:
    ConsoleTree() : savedOutput(CLI::OutputHook()), savedFocusChange(CLI::FocusChangeHook())
    {
        CLI::ResetInterpreter();
        CLI::Interpreter& cli = CLI::GetInterpreter();
        CLI::InitBuiltinCommands(cli, [](const StringTemplate<char>&) {});
        const auto rules = cli.GetRoot()->GetOrCreateFolder("Rules");
        rules->SetVariable(std::make_shared<CLI::IntVariable>("roundTimer", 0));
        cli.GetRoot()->GetOrCreateFolder("A")->GetOrCreateFolder("B")->GetOrCreateFolder("C")->GetOrCreateFolder("D");
        cli.SetFocus(cli.GetRoot());
        (void)cli.AddCommand("boom", [](const StringTemplate<char>&) { throw std::runtime_error("boom went off"); });
        (void)cli.AddCommand("emit", [](const StringTemplate<char>&) {
            CLI::OutputHook()("a\rb");
            CLI::OutputHook()(StringTemplate<char>(std::string(2000, 'x').c_str()));
        });
        for (int i = 1; i <= 7; ++i)
            (void)cli.AddCommand(StringTemplate<char>(("go" + std::to_string(i)).c_str()), [](const StringTemplate<char>&) {});
    }
    ~ConsoleTree()
    {
        CLI::ResetInterpreter();
        CLI::OutputHook() = savedOutput;
        CLI::FocusChangeHook() = savedFocusChange;
    }
    ConsoleTree(const ConsoleTree&) = delete;
    ConsoleTree& operator=(const ConsoleTree&) = delete;

private:
    CLI::OutputFunction savedOutput;
    std::function<void()> savedFocusChange;
};

} // namespace RemoteControlTest
