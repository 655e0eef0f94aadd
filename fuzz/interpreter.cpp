// interpreter.cpp - fuzz target for the command interpreter.
//
// Each input line (cut at line feeds and zero bytes) runs through Execute on a fixture tree
// (nested folders; integer, float, string, 3- and 4-vector variables; one write-protected, one
// unset-protected; a command echoing its words), then serves as the path of an assignment, a
// removal, a folder change and a folder lookup. Nothing may crash or throw; every false or empty
// result leaves a non-empty error text; the focus is never empty and stays inside the tree.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "include/string/cli/interpreter.h"
#include "include/string/cli/variables.h"

namespace {

using Text = StringTemplate<char>;

/// An integer with a protection of the fixture's choosing.
class Guarded : public CLI::Variable {
public:
    Guarded(const char* name, std::uint32_t protection) : CLI::Variable(name, "Guarded", 1, protection) {}
    Text ToString() const override { return Text("7"); }
    bool FromString(const Text& text) override { return text == "7"; }
};

void BuildTree(CLI::Interpreter& cli, std::string& echoed)
{
    const auto root = cli.GetRoot();
    const auto world = root->GetOrCreateFolder("World");
    const auto config = world->GetOrCreateFolder("Planet")->GetOrCreateFolder("Config");
    config->GetOrCreateFolder("Mountains");
    root->GetOrCreateFolder("Factions")->GetOrCreateFolder("f1");
    world->SetVariable(std::make_shared<CLI::IntVariable>("x", 1));
    world->SetVariable(std::make_shared<CLI::FloatVariable>("sim_speed", 2.0f));
    world->SetVariable(std::make_shared<CLI::StringVariable>("motd", "hi"));
    config->SetVariable(std::make_shared<CLI::VectorVariable<3>>("colour"));
    config->SetVariable(std::make_shared<CLI::VectorVariable<4>>("plane"));
    world->SetVariable(std::make_shared<Guarded>("locked", CLI::NoModify));
    world->SetVariable(std::make_shared<Guarded>("kept", CLI::NoUnset));
    const auto echo = [&echoed](const std::shared_ptr<CLI::Command>&, const StringList& words, const Tokenizer::Configuration&) {
        echoed = std::string(words.fuse(0, words.Count(), ' ').c_str());
    };
    cli.GetGlobalCommands().Set("echo", std::make_shared<CLI::Command>(CLI::Command::Name("echo words"), CLI::Command::Action(echo)));
    world->commands.Set("echo", std::make_shared<CLI::Command>(CLI::Command::Name("echo"), CLI::Command::Action(echo)));
    cli.showVariable = [](const std::shared_ptr<CLI::Variable>& v) { QV_FUZZ_CHECK(v != nullptr); };
}

void CheckFocus(const CLI::Interpreter& cli)
{
    QV_FUZZ_CHECK(cli.GetFocus() != nullptr);
    QV_FUZZ_CHECK(cli.GetFocus()->IsWithin(cli.GetRoot()));
}

void CheckFailure(const CLI::Interpreter& cli, bool ok)
{
    if (!ok)
        QV_FUZZ_CHECK(cli.GetErrorText().IsNotEmpty());
}

void RunLine(CLI::Interpreter& cli, const std::string& line)
{
    const Text text(line.c_str());
    try {
        CheckFailure(cli, cli.Execute(line.c_str()));
        CheckFocus(cli);
        CheckFailure(cli, cli.SetVariable(text, text) != nullptr);
        CheckFailure(cli, cli.UnsetVariable(text));
        (void)cli.FindVariable(text);
        (void)cli.FindCommand(text);
        CheckFailure(cli, cli.FindFolder(text) != nullptr);
        CheckFailure(cli, cli.ChangeFolder(text));
        CheckFocus(cli);
    } catch (...) {
        QV_FUZZ_CHECK(!"an operator text made the interpreter throw");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CLI::Interpreter cli;
    std::string echoed;
    BuildTree(cli, echoed);
    std::string line;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n' || data[i] == 0) {
            RunLine(cli, line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    return 0;
}
