// Tree editing and focus: assignment with type inference and its refusals, removal, folders
// created, changed to, left and removed, the focus stack and commands added by definition.
#include "include/string/cli/interpreter.h"

#include <gtest/gtest.h>

#include "include/except/exception.h"
#include "include/string/conversion.h"
#include "tests/include/string/cli/cliScene.h"

namespace CliTest {
namespace {

using Editing = Scene;

/// An integer with a protection (IntVariable itself is always unprotected).
class Guarded : public CLI::Variable {
public:
    // The flags are handed straight to the base class, so a test can build a variable that refuses
    // assignment (NoModify) or removal (NoUnset).
    Guarded(const char* name, std::uint32_t protection) : CLI::Variable(name, "Guarded", 1, protection) {}
    Text ToString() const override { return Text(value); }
    // The parser's verdict is returned as it is, so a text that is no integer makes the assignment
    // fail.
    bool FromString(const Text& text) override { return StringConversion::TryParseInt(text.c_str(), value); }
    // The starting value matters: RefusedAssignmentsAndRemovals expects to read 3 from "locked"
    // after the refused writes.
    int value = 3;
};

// Each case assigns to World/speed while no such variable exists, so the type has to be inferred
// from the text. The case then removes the variable again. Without that step the next text would
// be assigned to the variable left over from the previous case, and its type would not be
// inferred.
TEST_F(Editing, ANewNameTakesTheTypeItsTextSuggests)
{
    struct Case {
        const char* text;
        const char* type;
        std::uint64_t components;
        // What ToString gives back, which can differ from the text assigned: hexadecimal comes
        // back as decimal, strings gain single quotes and vectors gain parentheses.
        const char* shown;
    };
    // Integer is tried within 32 bits, so 4294967296, which is 2 to the power of 32, becomes a
    // Float and is shown rounded. A bare number stays a scalar, but "(7)" in parentheses becomes a
    // vector of three with the number spread over all components. Lists of three or four numbers
    // become vectors, while "1,2" matches neither size and is kept as a String.
    for (const Case& c : {
             Case{"5", "Integer", 1, "5"},
             Case{"-0x10", "Integer", 1, "-16"},
             Case{"2.5", "Float", 1, "2.5"},
             Case{"4294967296", "Float", 1, "4.29497e9"},
             Case{"1,2,3", "FloatVector", 3, "(1, 2, 3)"},
             Case{"(7)", "FloatVector", 3, "(7, 7, 7)"},
             Case{"1,2,3,4", "FloatVector", 4, "(1, 2, 3, 4)"},
             Case{"1,2", "String", 1, "'1,2'"},
             Case{"abc", "String", 1, "'abc'"},
             Case{"", "String", 1, "''"},
         }) {
        const std::shared_ptr<CLI::Variable> v = cli.SetVariable("World/speed", c.text);
        ASSERT_TRUE(v) << c.text << ": " << Error();
        EXPECT_EQ(world->variables.Query("speed"), v) << c.text;
        EXPECT_EQ(S(v->GetTypeText()), c.type) << c.text;
        EXPECT_EQ(v->GetComponentCount(), c.components) << c.text;
        EXPECT_EQ(S(v->ToString()), c.shown) << c.text;
        EXPECT_EQ(v->GetProtection(), 0u);
        // shared_from_this needs an object that a shared_ptr already owns, so this also checks how
        // the interpreter creates its variables.
        EXPECT_EQ(v->shared_from_this(), v);
        ASSERT_TRUE(cli.UnsetVariable("World/speed"));
    }
    // The dash in the name is replaced by an underscore on the way in, both when the variable is
    // created and when it is looked up again.
    const auto dashed = cli.SetVariable("a-b", "1");
    ASSERT_TRUE(dashed);
    EXPECT_EQ(S(dashed->GetName()), "a_b");
    EXPECT_EQ(cli.GetRoot()->variables.Query("a_b"), dashed);
    // The second assignment finds a_b through the same replacement and changes it in place, so the
    // same object comes back instead of a second variable.
    EXPECT_EQ(cli.SetVariable("a-b", "2"), dashed);
    EXPECT_EQ(S(dashed->ToString()), "2");
}

TEST_F(Editing, RefusedAssignmentsAndRemovals)
{
    // The two flags guard different operations. The end of the test shows the other side of each:
    // "kept" can still be assigned and "locked" can still be removed.
    world->SetVariable(std::make_shared<Guarded>("locked", CLI::NoModify));
    world->SetVariable(std::make_shared<Guarded>("kept", CLI::NoUnset));
    struct Case {
        const char* path;
        const char* text; ///< null: unset
        const char* error;
    };
    // Variable messages repeat the path as it was typed, as '/World/./locked' shows, while the
    // messages for a command's name and for an undefined variable give the last segment. World/x
    // exists already, so "12x" is offered to that variable and refused; no String is created in
    // its place.
    for (const Case& c : {
             Case{"World/help", "1", "The requested variable name ('help') is already assigned to a command"},
             Case{"Tools/help", "1", "The requested variable name ('help') is already assigned to a command"},
             Case{"World/locked", "4", "Variable 'World/locked' is write-protected"},
             Case{"/World/./locked", "4", "Variable '/World/./locked' is write-protected"},
             Case{"World/x", "12x", "Assigment failed"},
             Case{"x/y", "1", "Unable to _Resolve parent folder"},
             Case{"", "1", "Path empty"},
             Case{"World/nothing", nullptr, "Variable not defined: 'nothing'"},
             Case{"World/kept", nullptr, "Variable 'World/kept' is protected"},
             Case{"x/y", nullptr, "Unable to _Resolve parent folder"},
         }) {
        // A null text cannot be assigned, so it serves to select removal. Both calls report
        // failure through their result and leave the reason in the error text.
        if (c.text)
            EXPECT_FALSE(cli.SetVariable(c.path, c.text)) << c.path;
        else
            EXPECT_FALSE(cli.UnsetVariable(c.path)) << c.path;
        EXPECT_EQ(Error(), c.error) << c.path;
    }
    // The refused assignments must not have touched the old values.
    EXPECT_EQ(S(world->variables.Query("x")->ToString()), "1");
    EXPECT_EQ(S(world->variables.Query("locked")->ToString()), "3");
    EXPECT_TRUE(cli.SetVariable("World/kept", "9"));
    EXPECT_TRUE(cli.UnsetVariable("World/locked"));
    EXPECT_FALSE(world->variables.Query("locked"));
    // The three that remain are x and sim_speed from the scene, plus "kept"; "locked" was removed
    // just above.
    EXPECT_EQ(world->variables.Count(), 3u);
}

// Unlike SetVariable with a path, which returns null and sets the error text, AddVariable takes a
// finished object, puts it into the focused folder and throws when the name is unusable. "a.b"
// fails on the dot, and "x" fails because World already has one.
TEST_F(Editing, AddVariableThrowsOnBadAndDuplicateNames)
{
    cli.SetFocus(world);
    EXPECT_THROW(cli.AddVariable(std::make_shared<CLI::IntVariable>("a.b", 1)), Except::Program::ParameterFault);
    EXPECT_THROW(cli.AddVariable(std::make_shared<CLI::IntVariable>("x", 1)), Except::Program::UniquenessViolation);
    // The object passed in is stored itself and returned, so the caller can keep using the
    // pointer.
    const auto added = cli.AddVariable(std::make_shared<CLI::IntVariable>("y", 1));
    EXPECT_EQ(world->variables.Query("y"), added);
}

// CreateFolder also moves the focus into the new folder, which is why the steps below depend on
// their order and have to leave each folder again.
TEST_F(Editing, CreateAndLeaveFolders)
{
    const auto created = cli.CreateFolder("World/Rules");
    ASSERT_TRUE(created);
    EXPECT_EQ(Focus(), "World/Rules");
    EXPECT_EQ(world->folders.Query("Rules"), created);
    EXPECT_EQ(created->GetParent(), world);
    // The focus is now World/Rules, so the relative name lands there. The blank is accepted here,
    // while Folder::GetOrCreateFolder throws on one.
    const auto weird = cli.CreateFolder("odd name");
    ASSERT_TRUE(weird) << "the name is taken as it is";
    EXPECT_EQ(S(weird->GetName()), "odd name");
    // Two folders were entered, so two steps lead back to World.
    EXPECT_TRUE(cli.LeaveFolder());
    EXPECT_TRUE(cli.LeaveFolder());
    EXPECT_EQ(Focus(), "World");

    (void)cli.FindFolder("");
    // The failed FindFolder above leaves a known error text, against which the next call can be
    // checked for leaving the text alone.
    const std::string before = Error();
    // An existing folder gives null, moves no focus and sets no new error. A null result therefore
    // does not prove that the error text belongs to this call.
    EXPECT_FALSE(cli.CreateFolder("/World/Rules"));
    EXPECT_EQ(Focus(), "World");
    EXPECT_EQ(Error(), before) << "an existing folder is no error";
    // Intermediate folders are not created: the walk stops at the missing x.
    EXPECT_FALSE(cli.CreateFolder("x/y"));
    EXPECT_EQ(Error(), "Folder does not exist: 'x'");
    // A path of only a slash contains no name for a new folder.
    EXPECT_FALSE(cli.CreateFolder("/"));
    EXPECT_EQ(Focus(), "World");

    // The root has no parent to go to, so leaving it fails and the focus stays.
    cli.SetFocus(cli.GetRoot());
    EXPECT_FALSE(cli.LeaveFolder());
    EXPECT_EQ(Focus(), "");
}

// The focus moves when the whole path resolves and stays where it was on failure, so each step
// below starts from the result of the one before.
TEST_F(Editing, ChangeFolder)
{
    EXPECT_FALSE(cli.ChangeFolder(".."));
    EXPECT_EQ(Error(), "Can't exit folder. Folder is root");
    EXPECT_EQ(Focus(), "");
    EXPECT_TRUE(cli.ChangeFolder("World/Planet/Config/Mountains"));
    EXPECT_EQ(Focus(), "World/Planet/Config/Mountains");
    // An empty path succeeds without moving, whereas FindFolder treats it as an error.
    EXPECT_TRUE(cli.ChangeFolder(""));
    EXPECT_EQ(Focus(), "World/Planet/Config/Mountains");
    // The tilde leads to the top-level folder above the focus, here World, and not to the root.
    EXPECT_TRUE(cli.ChangeFolder("~"));
    EXPECT_EQ(Focus(), "World");
    // The walk goes down into Planet and straight back up, ending where it began.
    EXPECT_TRUE(cli.ChangeFolder("Planet/.."));
    EXPECT_EQ(Focus(), "World");
    EXPECT_FALSE(cli.ChangeFolder("x"));
    EXPECT_EQ(Error(), "Folder does not exist: 'x'");
    EXPECT_EQ(Focus(), "World");
    EXPECT_TRUE(cli.ChangeFolder("/"));
    EXPECT_EQ(Focus(), "");
}

// What counts is whether the focus lies within the parent of the removed folder, not within the
// removed folder itself.
TEST_F(Editing, RemovingAFolderMovesAFocusWithinItsParent)
{
    const auto factions = cli.GetRoot()->GetOrCreateFolder("Factions");
    const auto f1 = factions->GetOrCreateFolder("f1");
    const auto f2 = factions->GetOrCreateFolder("f2");
    cli.SetFocus(f2);
    cli.RemoveFolder(f1);
    // The focus was f2, a sibling that still exists, yet removing f1 moves it up to their common
    // parent.
    EXPECT_EQ(cli.GetFocus(), factions);
    EXPECT_FALSE(factions->folders.Query("f1"));
    EXPECT_EQ(factions->folders.Query("f2"), f2);

    // Mountains lies below World and outside Factions, so removing f2 leaves this focus alone.
    cli.SetFocus(mountains);
    cli.RemoveFolder(f2);
    EXPECT_EQ(cli.GetFocus(), mountains) << "a focus elsewhere stays";
    // Neither the root nor null can be removed; both calls are ignored.
    cli.RemoveFolder(cli.GetRoot());
    cli.RemoveFolder(nullptr);
    EXPECT_EQ(cli.GetFocus(), mountains);
    // The parent of World is the root, and every folder of the tree lies within it, so the focus
    // falls back to the root.
    cli.RemoveFolder(world);
    EXPECT_EQ(cli.GetFocus(), cli.GetRoot());
    EXPECT_FALSE(cli.FindFolder("World"));
}

// PushFocus saves the current focus before it sets the new one. Mountains and then World are saved
// here, and the two pops bring them back in reverse order.
TEST_F(Editing, TheFocusStackRestoresAndTheShortPathShowsTheEnd)
{
    cli.SetFocus(mountains);
    cli.PushFocus(world);
    EXPECT_EQ(Focus(), "World");
    cli.PushFocus(cli.GetRoot());
    cli.PopFocus();
    EXPECT_EQ(Focus(), "World");
    cli.PopFocus();
    EXPECT_EQ(Focus(), "World/Planet/Config/Mountains");
    // Three segments are shown at most. The path has four, so World is replaced by "(...)"; the
    // parent's path has exactly three and is shown whole.
    EXPECT_EQ(S(cli.GetShortFocusPath()), "(...)/Planet/Config/Mountains");
    cli.SetFocus(mountains->GetParent());
    EXPECT_EQ(S(cli.GetShortFocusPath()), "World/Planet/Config");
}

// A fresh interpreter has nothing on its focus stack. GoogleTest runs each death statement in a
// child process, so the same call can die twice: once to check the failed condition in the message
// and once to check the function name. Brackets and parentheses are escaped because the expected
// texts are regular expressions.
TEST(EditingDeathTest, EmptyFocusAndEmptyStackAreProgrammingErrors)
{
    CLI::Interpreter cli;
    EXPECT_DEATH(cli.PopFocus(), "\\[focusStack.IsNotEmpty\\(\\)\\] evaluates to false");
    EXPECT_DEATH(cli.PopFocus(), "CLI::Interpreter::PopFocus");
    EXPECT_DEATH(cli.SetFocus(nullptr), "Trying to set NULL focus");
}

// The two counters show which action ran. The final line gives first = 1 from names plus 1 + 2
// from the lengths of "1" and "22", making 4, and second = 3 from the length of "abc".
TEST_F(Editing, CommandsAddedByDefinition)
{
    int first = 0;
    int second = 0;
    const auto names = cli.AddCommand("/World/names", [&](const Text&) { ++first; });
    ASSERT_TRUE(names);
    EXPECT_EQ(names->GetCompletionKind(), CLI::completeNone);
    // A definition whose name is taken returns the command already there and drops the new action.
    // If the new one had been kept, the run below would raise second instead of first.
    EXPECT_EQ(cli.AddCommand("/World/names other", [&](const Text&) { ++second; }), names);
    // From here on bare names are resolved from World, which the executed line relies on.
    cli.SetFocus(world);
    const auto find = cli.AddCommand("find name", [&](const Text& t) { second += static_cast<int>(t.Length()); });
    ASSERT_TRUE(find);
    EXPECT_EQ(S(find->GetUsage()), "find <name>");
    const auto generate = cli.AddCommand("/World/generate [planetType] [discovery]",
                                         [&](const Text& a, const Text& b) { first += static_cast<int>(a.Length() + b.Length()); });
    ASSERT_TRUE(generate);
    EXPECT_EQ(world->commands.Query("generate"), generate);
    EXPECT_TRUE(cli.Execute("names; find abc; generate 1 22"));
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 3);
    EXPECT_FALSE(cli.AddCommand("/nowhere/x", [](const Text&) {}));
    EXPECT_EQ(Error(), "Folder does not exist: 'nowhere'");
    // An empty definition yields null here, although constructing a Command::Name from the same
    // text ends the process.
    EXPECT_FALSE(cli.AddCommand("", [](const Text&) {}));
}

} // namespace
} // namespace CliTest
