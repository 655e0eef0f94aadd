// The built-in commands with the output captured: help, ls and list, set, unset, cd, typeof, the
// variable shown alone, and registering a name twice.
#include "include/string/cli/builtins.h"

#include <gtest/gtest.h>

#include "include/string/conversion.h"
#include "tests/include/string/cli/cliScene.h"

namespace CliTest {
namespace {

/// A variable with the protection, range text and description a test chooses.
class Setting : public CLI::Variable {
public:
    // An empty range means the help and typeof texts carry no line of supported values.
    Setting(const char* name, std::uint32_t protection, const char* range = "")
        : CLI::Variable(name, "Int32", 1, protection), range(range) {}
    Text ToString() const override { return Text(value); }
    // The result of the parse decides whether the set command reports success, so a text such as
    // "abc" leads to its failure message.
    bool FromString(const Text& text) override { return StringConversion::TryParseInt(text.c_str(), value); }
    Text GetRangeText() const override { return range; }
    // The component names are ignored and the text is parsed as the whole value. A call with "4"
    // would therefore succeed, so the failure expected for Rules/locked.x has to come from the
    // protection and not from here.
    bool SetComponents(const Text&, const Text& text) override { return FromString(text); }
    // The starting value doubles as the proof that a protected variable was left alone:
    // SetAndUnset expects "3" at its end.
    int value = 3;
    Text range;
};

// Gives each test its own interpreter with the built-in commands and one folder, Rules, holding
// roundTimer, which may be modified but not unset. The output is collected as one string for each
// call of the output function.
class Builtins : public testing::Test {
protected:
    Builtins()
    {
        CLI::InitBuiltinCommands(cli, [this](const Text& line) { out.push_back(S(line)); });
        // Counts the reports of a focus change, including those where the focus stays where it
        // was, which ChangeFolder relies on.
        CLI::FocusChangeHook() = [this] { ++focusChanges; };
        rules = cli.GetRoot()->GetOrCreateFolder("Rules");
        rules->SetVariable(std::make_shared<Setting>("roundTimer", CLI::NoUnset, "[-1,2147483647]"));
    }
    // The hooks are reached through free functions and outlive this object, while the lambda
    // installed above holds this. They are replaced here, before the members are destroyed, by
    // functions that do nothing and can still be called.
    ~Builtins() override
    {
        CLI::OutputHook() = [](const Text&) {};
        CLI::FocusChangeHook() = [] {};
    }
    /// The output of one line.
    std::vector<std::string> Run(const char* line)
    {
        // Clearing first keeps the output of earlier lines out of the result, which is returned as
        // a copy and stays valid over the next Run.
        out.clear();
        // Execute has to succeed even for lines whose command reports a problem, such as "ls x":
        // that message is ordinary output. EXPECT is used because ASSERT can't return from a
        // function with a result.
        EXPECT_TRUE(cli.Execute(line)) << line << ": " << S(cli.GetErrorText());
        return out;
    }
    // Makes a folder below the root with n subfolders f0, f1 and so on. With n = 0 the folder
    // stays empty.
    std::shared_ptr<CLI::Folder> Folders(const char* name, int n)
    {
        const auto folder = cli.GetRoot()->GetOrCreateFolder(name);
        for (int i = 0; i < n; ++i)
            folder->GetOrCreateFolder(Text("f") + Text(i));
        return folder;
    }

    CLI::Interpreter cli;
    std::shared_ptr<CLI::Folder> rules;
    std::vector<std::string> out;
    int focusChanges = 0;
};

using Lines = std::vector<std::string>;

TEST_F(Builtins, Help)
{
    // The expected text is taken from the command's own description, so rewording the help doesn't
    // break this test.
    const auto& help = cli.GetGlobalCommands().Query("help");
    ASSERT_TRUE(help);
    const std::string helpText = "help:\n" + S(*help->GetDescription());
    // Together with roundTimer these cover a variable with neither description nor range, one with
    // a range only and one with both. Only the sentence followed by a range ends in a full stop.
    rules->SetVariable(std::make_shared<Setting>("plain", 0));
    const auto described = std::make_shared<Setting>("described", 0, "[0,1]");
    described->SetDescription("What it does");
    rules->SetVariable(described);
    rules->SetDescription("The rules");
    struct Case {
        const char* line;
        std::string text;
    };
    // The table covers commands, variables, folders and unknown names. Each answer is a single
    // output string, with line breaks inside it where the text has several lines. "Rules/.." leads
    // back to the root, whose name is empty, hence the empty quotes.
    for (const Case& c : {
             Case{"help", helpText},
             Case{"help help", helpText},
             Case{"help Rules/plain", "No help text defined for variable 'plain' of type Int32"},
             Case{"help Rules/roundTimer",
                  "No help text defined for variable 'roundTimer' of type Int32.\nSupported values are [-1,2147483647]"},
             Case{"help /Rules/described", "described (Int32):\nWhat it does\nSupported values are [0,1]"},
             Case{"help Rules", "Rules:\nThe rules"},
             Case{"help Rules/..", "No help text defined for folder ''"},
             Case{"help nothing", "Unable to find requested entry 'nothing'"},
             Case{"help \"a b\"", "Unable to find requested entry 'a b'"},
         })
        EXPECT_EQ(Run(c.line), Lines{c.text}) << c.line;
    EXPECT_EQ(S(help->GetUsage()), "help <command/variable/folder>");
}

// The built-in commands in the order the listing shows them, with their usage and the global mark.
// Adding or renaming one changes this list.
const Lines globals = {" *help <command/variable/folder> (global)", " *ls <[folder]> (global)",
                       " *list <[folder]> (global)",          " *set <variable> <value> (global)",
                       " *unset <variable> (global)",         " *cd <folder> (global)",
                       " *typeof <variable> (global)"};

// Joins the parts in order, so that a test can put its own lines around the shared list of
// globals.
Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(Builtins, ListShowsVariablesCommandsAndFolders)
{
    // A dash opens the listing and closes each section. The global commands get their own closing
    // dash only when the folder has commands itself, as the next listing shows.
    EXPECT_EQ(Run("ls /"), Concat({{"-"}, globals, {" [Rules]", "-"}})) << "no '-' after the global commands alone";
    cli.GetRoot()->SetVariable(std::make_shared<Setting>("motd", 0));
    // The text given as the name is split at the blank: "names" is the command, x its parameter,
    // shown as <x>.
    const auto names = std::make_shared<CLI::Command>(CLI::Command::Name("names x"), CLI::Command::TextAction([](const Text&) {}));
    cli.GetRoot()->commands.Set("names", names);
    // The same command object is now stored under two keys, and the listing expects one line for
    // both, built from the command's own name.
    cli.GetRoot()->commands.Set("alias", names);
    EXPECT_EQ(Run("ls"), Concat({{"-", " motd", "-", " *names/names <x>"}, globals, {"-", " [Rules]", "-"}}));
    // The order in which the two calls run is open, which does no harm because each Run clears the
    // output and returns a copy.
    EXPECT_EQ(Run("list"), Run("ls /"));
    EXPECT_EQ(Run("ls Rules"), (Lines{"-", " roundTimer", "-"}));
    Folders("Empty", 0);
    Folders("Five", 5);
    Folders("Seven", 7);
    Folders("Eight", 8);
    Folders("Six", 6);
    EXPECT_EQ(Run("ls Empty"), (Lines{"-"}));
    // Up to five subfolders are listed one to a line. From six on they are put three to a line,
    // with the remainder on the last line: one for seven, two for eight.
    EXPECT_EQ(Run("ls Five"), (Lines{"-", " [f0]", " [f1]", " [f2]", " [f3]", " [f4]", "-"}));
    EXPECT_EQ(Run("ls Six"), (Lines{"-", " [f0] [f1] [f2]", " [f3] [f4] [f5]", "-"}));
    EXPECT_EQ(Run("ls Seven"), (Lines{"-", " [f0] [f1] [f2]", " [f3] [f4] [f5]", " [f6]", "-"}));
    EXPECT_EQ(Run("ls Eight"), (Lines{"-", " [f0] [f1] [f2]", " [f3] [f4] [f5]", " [f6] [f7]", "-"}));
    // An unknown name, a variable and a step above the root all get the same message, quoting the
    // path as typed.
    EXPECT_EQ(Run("ls x"), (Lines{"'x' is not a folder"}));
    EXPECT_EQ(Run("ls Rules/roundTimer"), (Lines{"'Rules/roundTimer' is not a folder"}));
    EXPECT_EQ(Run("ls .."), (Lines{"'..' is not a folder"}));
}

TEST_F(Builtins, SetAndUnset)
{
    struct Case {
        const char* line;
        Lines out;
    };
    rules->SetVariable(std::make_shared<Setting>("locked", CLI::NoModify | CLI::NoUnset));
    // The rows share one tree and build on each other, so their order matters. Rules/x is set,
    // unset, then missing; pos must exist before its components can be set. "1,2,3" makes it (1,
    // 2, 3); "7, 8" for zx then puts 7 into z and 8 into x while y stays 2, giving (8, 2, 7). A w
    // component doesn't exist there and fails. The failed "abc" leaves 30 in roundTimer, which the
    // last row shows.
    for (const Case& c : {
             Case{"set Rules/x 5", {"x set to 5"}},
             Case{"set Rules/roundTimer 30", {"roundTimer set to 30"}},
             Case{"set Rules/roundTimer abc", {"Assigment failed"}},
             Case{"set Rules/pos 1,2,3", {"pos set to (1, 2, 3)"}},
             Case{"set Rules/pos.zx \"7, 8\"", {"pos set to (8, 2, 7)"}},
             Case{"set Rules/pos.w 9", {"Failed to update 'Rules/pos.w'"}},
             Case{"set Rules/nothing.x 5", {"Unknown variable: 'Rules/nothing'. Variable must be set for component access"}},
             Case{"set ../x 5", {"Unknown variable: ''. Variable must be set for component access"}},
             Case{"set Rules/locked 4", {"Variable 'Rules/locked' is write-protected"}},
             Case{"set Rules/locked.x 4", {"Failed to update 'Rules/locked.x'"}},
             Case{"set help 1", {"The requested variable name ('help') is already assigned to a command"}},
             Case{"set", {"Path empty"}},
             Case{"set Rules/s \"two words\"", {"s set to 'two words'"}},
             Case{"unset Rules/x", {}},
             Case{"unset Rules/x", {"Variable not defined: 'x'"}},
             Case{"unset Rules/roundTimer", {"Variable 'Rules/roundTimer' is protected"}},
             Case{"unset nowhere/x", {"Unable to _Resolve parent folder"}},
             Case{"Rules/roundTimer", {"roundTimer: 30"}},
         })
        EXPECT_EQ(Run(c.line), c.out) << c.line;
    // Neither the plain set nor the component form has reached the value.
    EXPECT_EQ(S(rules->variables.Query("locked")->ToString()), "3");
    // A dot in the path is taken as the start of a component, which leaves an empty variable name,
    // so no variable is created in the root.
    EXPECT_FALSE(cli.GetRoot()->variables.Query("x")) << "set ../x takes the component form";
}

TEST_F(Builtins, ChangeFolder)
{
    // A successful change prints nothing. The path of the new focus has no leading slash.
    EXPECT_EQ(Run("cd Rules"), Lines{});
    EXPECT_EQ(S(cli.GetFocus()->GetPath()), "Rules");
    EXPECT_EQ(focusChanges, 1);
    EXPECT_EQ(Run("cd"), Lines{});
    EXPECT_EQ(S(cli.GetFocus()->GetPath()), "Rules");
    EXPECT_EQ(focusChanges, 2) << "an empty argument keeps the focus and still reports it";
    // A failed change prints its message and isn't reported to the hook, so the count stays at 2.
    EXPECT_EQ(Run("cd nothing"), Lines{"Folder does not exist: 'nothing'"});
    EXPECT_EQ(focusChanges, 2);
    EXPECT_EQ(Run("cd /"), Lines{});
    // At the root there is no parent to go to, and the focus stays on it.
    EXPECT_EQ(Run("cd .."), Lines{"Can't exit folder. Folder is root"});
    EXPECT_EQ(cli.GetFocus(), cli.GetRoot());
}

TEST_F(Builtins, TypeOf)
{
    // With roundTimer from the fixture, these cover the four combinations of NoModify and NoUnset,
    // each with a sentence of its own.
    rules->SetVariable(std::make_shared<Setting>("free", 0));
    rules->SetVariable(std::make_shared<Setting>("fixed", CLI::NoModify | CLI::NoUnset));
    rules->SetVariable(std::make_shared<Setting>("readOnly", CLI::NoModify));
    rules->SetVariable(std::make_shared<CLI::VectorVariable<3>>("pos"));
    struct Case {
        const char* line;
        const char* text;
    };
    // Folders are quoted as typed, so "Rules/." isn't shortened to Rules. A command such as help
    // counts as undefined here because only variables have a type.
    for (const Case& c : {
             Case{"typeof Rules/pos", "'pos' is of type FloatVector[3] and may be modified and/or unset as required."},
             Case{"typeof Rules/free", "'free' is of type Int32 and may be modified and/or unset as required."},
             Case{"typeof Rules/roundTimer",
                  "'roundTimer' is of type Int32 and may be modified but not unset.\nSupported values are [-1,2147483647]"},
             Case{"typeof Rules/fixed",
                  "'fixed' is of type Int32 and fully protected (You may neither modify nor unset this variable)."},
             Case{"typeof Rules/readOnly", "'readOnly' is of type Int32 and may be unset but not modified."},
             Case{"typeof Rules/.", "'Rules/.' is of type folder"},
             Case{"typeof /", "'/' is of type folder"},
             Case{"typeof help", "Undefined variable: 'help'"},
             Case{"typeof", "Undefined variable: ''"},
         })
        EXPECT_EQ(Run(c.line), Lines{c.text}) << c.line;
}

TEST_F(Builtins, RegisteringANameAgainReplacesOnlyTheDescription)
{
    // The pointer is fetched before the second registration, so the comparison below shows that
    // the object itself was kept and not replaced by an equal one.
    const auto help = cli.GetGlobalCommands().Query("help");
    int calls = 0;
    // Only the first word decides that the name is taken. The new usage, action and completion
    // kind are dropped: the usage and completeAny stay as they were, and calls is still 0 after
    // help has run.
    const auto again = CLI::RegisterGlobalCommand(cli, "help other words", [&](const Text&) { ++calls; }, CLI::completeNone);
    ASSERT_EQ(again, help);
    // The call returned the existing command, so a description set through it is what help prints
    // from then on.
    again->SetDescription("New text");
    EXPECT_EQ(S(help->GetUsage()), "help <command/variable/folder>");
    EXPECT_EQ(help->GetCompletionKind(), CLI::completeAny);
    EXPECT_EQ(Run("help"), Lines{"help:\nNew text"});
    EXPECT_EQ(calls, 0);
    // Without a name nothing can be registered, and the result is a null pointer.
    EXPECT_FALSE(CLI::RegisterGlobalCommand(cli, "", [](const Text&) {}, CLI::completeNone));
    EXPECT_EQ(cli.GetGlobalCommands().Query("set")->GetCompletionKind(), CLI::completeVariable);
    EXPECT_EQ(cli.GetGlobalCommands().Query("cd")->GetCompletionKind(), CLI::completeFolder);
}

TEST_F(Builtins, TheToolsHelpIsTheGlobalOne)
{
    // This folder gets no help command of its own, so the path ends at the global one. Its
    // argument is still looked up from the focus, the root, where Rules lies.
    cli.GetRoot()->GetOrCreateFolder("tools");
    EXPECT_EQ(Run("tools/help Rules"), Lines{"No help text defined for folder 'Rules'"});
}

} // namespace
} // namespace CliTest
