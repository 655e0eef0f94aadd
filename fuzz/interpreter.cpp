// interpreter.cpp - fuzz target for the command interpreter.
//
// Each input line (cut at line feeds and zero bytes) runs through Execute on a fixture tree
// (nested folders; integer, float, string, 3- and 4-vector variables; one write-protected, one
// unset-protected; a command echoing its words; the built-in commands), is completed, then serves
// as the path of an assignment, a removal, a folder change and a folder lookup. Nothing may crash
// or throw; every false or empty result leaves a non-empty error text; the focus is never empty
// and stays inside the tree; a built-in statement reports through the output hook (help, set
// and typeof exactly once, ls and list at least once, cd and unset at most once); a non-empty
// completion of a single word begins with that word's path stem.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "include/string/cli/builtins.h"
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

void BuildTree(CLI::Interpreter& cli, std::string& echoed, int& outputs)
{
    CLI::InitBuiltinCommands(cli, [&outputs](const Text&) { ++outputs; });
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
}

/// How many output calls a single built-in statement makes: at least low, at most high.
bool BuiltinOutputs(const Text& name, int& low, int& high)
{
    low = 0;
    high = 1;
    if (name == "help" || name == "set" || name == "typeof")
        low = 1;
    else if (name == "ls" || name == "list")
        low = 1, high = 1 << 30;
    else if (!(name == "cd" || name == "unset"))
        return false;
    return true;
}

/// The statement's single built-in name, when the line is one statement naming one.
bool SingleBuiltin(const CLI::Interpreter& cli, const std::string& line, int& low, int& high)
{
    Tokenizer::Configuration lines = cli.GetWordConfiguration();
    std::fill(std::begin(lines.separators), std::end(lines.separators), false);
    lines.AddSeparators("\n;");
    StringList statements;
    (void)Tokenizer::Tokenize(line.c_str(), line.size(), lines, statements);
    if (statements.Count() != 1)
        return false;
    StringList words;
    (void)Tokenizer::Tokenize(line.c_str(), line.size(), cli.GetWordConfiguration(), words);
    return words.Count() > 0 && BuiltinOutputs(words[0], low, high);
}

/// Every non-empty completion of a single word begins with the word's path stem.
void CheckCompletion(CLI::Interpreter& cli, const std::string& line)
{
    StringList candidates;
    const Text completed = cli.Complete(Text(line.c_str()), candidates);
    StringList words;
    (void)Tokenizer::Tokenize(line.c_str(), line.size(), cli.GetWordConfiguration(), words);
    if (words.Count() != 1 || completed.IsEmpty())
        return;
    StringList segments;
    (void)Tokenizer::Tokenize(words[0], cli.GetPathConfiguration(), segments);
    Text stem = words[0].Length() > 0 && words[0][0] == '/' ? Text("/") : Text();
    if (segments.Count() > 1)
        stem = stem + segments.fuse(0, segments.Count() - 1, '/') + "/";
    QV_FUZZ_CHECK(completed.Length() >= stem.Length());
    QV_FUZZ_CHECK(completed.SubString(0, stem.Length()) == stem);
    for (std::uint64_t i = 0; i < candidates.Count(); ++i)
        QV_FUZZ_CHECK(candidates[i].SubString(0, completed.Length()) == completed);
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

void RunLine(CLI::Interpreter& cli, const std::string& line, int& outputs)
{
    const Text text(line.c_str());
    try {
        int low = 0, high = 0;
        const bool builtin = SingleBuiltin(cli, line, low, high);
        outputs = 0;
        CheckFailure(cli, cli.Execute(line.c_str()));
        if (builtin)
            QV_FUZZ_CHECK(outputs >= low && outputs <= high);
        CheckFocus(cli);
        CheckCompletion(cli, line);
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
    int outputs = 0;
    BuildTree(cli, echoed, outputs);
    std::string line;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n' || data[i] == 0) {
            RunLine(cli, line, outputs);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    return 0;
}
