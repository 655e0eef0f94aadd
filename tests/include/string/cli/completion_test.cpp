// Completion of a partly typed line: one table of (focus, line) -> (result, candidates).
#include "include/string/cli/interpreter.h"

#include <gtest/gtest.h>

#include "include/string/cli/builtins.h"
#include "tests/include/string/cli/cliScene.h"

namespace CliTest {
namespace {

// Builds a tree whose names overlap on purpose. At the root "Ru" fits a command, a variable and a
// folder, and in Rules "r" does the same, so both the order of the kinds and the shared beginning
// can be checked.
class Completion : public testing::Test {
protected:
    Completion()
    {
        CLI::InitBuiltinCommands(cli, [](const Text&) {});
        const auto root = cli.GetRoot();
        rules = root->GetOrCreateFolder("Rules");
        root->GetOrCreateFolder("World");
        root->SetVariable(std::make_shared<CLI::IntVariable>("RunCount", 0));
        root->commands.Set("Rush", Plain("Rush"));
        // A command whose argument is free text, for the rows where there is nothing to complete.
        root->commands.Set("saveTo", std::make_shared<CLI::Command>(CLI::Command::Name("saveTo fileName"),
                                                                    CLI::Command::TextAction([](const Text&) {})));
        root->commands.Set("pair", std::make_shared<CLI::Command>(
                                       CLI::Command::Name("pair a b"), CLI::Command::TwoTextAction([](const Text&, const Text&) {})));
        rules->commands.Set("reset", Plain("reset"));
        rules->SetVariable(std::make_shared<CLI::IntVariable>("roundTimer", 0));
        rules->GetOrCreateFolder("regions");
        rules->commands.Set("dup", Plain("dup"));
        // The same name as the command above: both are kept in the folder, and completion lists
        // the name twice.
        rules->SetVariable(std::make_shared<CLI::IntVariable>("dup", 0));
    }
    // The output hook outlasts the interpreter, so the next test starts with one that does
    // nothing.
    ~Completion() override { CLI::OutputHook() = [](const Text&) {}; }

    static std::shared_ptr<CLI::Command> Plain(const char* name)
    {
        return std::make_shared<CLI::Command>(CLI::Command::Name(name), CLI::Command::TextAction([](const Text&) {}));
    }

    CLI::Interpreter cli;
    std::shared_ptr<CLI::Folder> rules;
};

TEST_F(Completion, EdgeCases)
{
    using L = std::vector<std::string>;
    struct Case {
        // The result is the whole line as completed, while the candidates hold only the word being
        // completed, with the path as it was typed.
        const char* focus;
        const char* line;
        const char* result;
        L candidates;
    };
    // Candidates come as commands, variables, then folders, and the line grows to their common
    // beginning: "Rules/r" fits reset, roundTimer and regions, which share only the r. A single
    // match is filled in whole, a folder with a slash. The command limits the kinds: cd offers
    // folders, set variables and folders, help all three. Case counts, so "rules" finds nothing
    // and gives an empty line. Repeated blanks shrink to one.
    for (const Case& c : {
             Case{"/", "", "", {}},
             Case{"/", "   ", "", {}},
             Case{"/", "he", "help", {"help"}},
             Case{"/", "Rules/r", "Rules/r", {"Rules/reset", "Rules/roundTimer", "Rules/regions/"}},
             Case{"/", "Rules/ro", "Rules/roundTimer", {"Rules/roundTimer"}},
             Case{"/", "/Ru", "/Ru", {"/Rush", "/RunCount", "/Rules/"}},
             Case{"/", "/Rul", "/Rules/", {"/Rules/"}},
             Case{"/", "Rules/", "Rules/", {"Rules/"}},
             Case{"/", "Rules/reg", "Rules/regions/", {"Rules/regions/"}},
             Case{"/", "./Rules/./reg", "./Rules/./regions/", {"./Rules/./regions/"}},
             Case{"/", "cd Ru", "cd Rules/", {"Rules/"}},
             Case{"/", "set Ru", "set Ru", {"RunCount", "Rules/"}},
             Case{"/", "help Ru", "help Ru", {"Rush", "RunCount", "Rules/"}},
             Case{"/", "help h", "help help", {"help"}},
             Case{"/", "help x Wo", "help x World/", {"World/"}},
             Case{"/", "saveTo na", "saveTo ", {}},
             Case{"/", "foo bar", "foo bar", {}},
             Case{"/", "pair Ru", "pair Ru", {}},
             Case{"/", "set  Rules/round", "set Rules/roundTimer", {"Rules/roundTimer"}},
             Case{"/", "set Rules/zz", "", {}},
             Case{"/", "nosuchfolder/x", "", {}},
             Case{"/", "Rules/he", "", {}},
             Case{"/", "Rules/d", "Rules/dup", {"Rules/dup", "Rules/dup"}},
             Case{"/", "rules", "", {}},
             Case{"/", "/", "", {}},
             Case{"/Rules", "r", "r", {"reset", "roundTimer", "regions/"}},
             Case{"/Rules", "../Wo", "../World/", {"../World/"}},
             Case{"/Rules", "~/ro", "~/roundTimer", {"~/roundTimer"}},
             Case{"/Rules", "he", "help", {"help"}},
         }) {
        const std::string what = std::string(c.focus) + " '" + c.line + "'";
        // The focus paths are absolute, so a row doesn't depend on where the previous one left the
        // focus.
        ASSERT_TRUE(cli.ChangeFolder(c.focus)) << what;
        StringList candidates;
        // Complete has to empty the list it is given. Without that, this entry would turn up in
        // the comparison below.
        candidates.Append("stale");
        const Text result = cli.Complete(c.line, candidates);
        EXPECT_EQ(S(result), c.result) << what;
        L got;
        for (std::uint64_t i = 0; i < candidates.Count(); ++i)
            got.push_back(S(candidates[i]));
        EXPECT_EQ(got, c.candidates) << what;
        // Dropping the leading slash turns "/Rules" into "Rules" and "/" into the empty path of
        // the root.
        EXPECT_EQ(S(cli.GetFocus()->GetPath()), std::string(c.focus).substr(1)) << "completion moves nothing";
    }
}

} // namespace
} // namespace CliTest
