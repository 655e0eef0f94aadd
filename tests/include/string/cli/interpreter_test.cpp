// Execution and path resolution: statements and words, the folder walk with its error texts,
// variables shown alone, folder commands before global ones, and failures and exceptions of
// commands.
#include "include/string/cli/interpreter.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/include/string/cli/cliScene.h"

namespace CliTest {
namespace {

using Execution = Scene;

// The action is visible through the scene's call log, which is compared as a whole, so missing,
// extra and reordered calls are noticed.
TEST_F(Execution, LinesAreCutIntoStatementsAndWords)
{
    struct Case {
        const char* line;
        // An entry holds the command's label, then the path as it was typed, then each argument
        // after a bar.
        std::vector<std::string> calls;
    };
    // Semicolons and line breaks end a statement, but not inside quotes. Words keep their quotes
    // at this stage, and an escaped quote does not close the string, so "a\";b" remains one word.
    // Empty statements count as success, and so does a path made only of slashes, even when a word
    // follows: "/ ls" runs nothing.
    for (const Case& c : {
             Case{"help; ls", {"help help", "ls ls"}},
             Case{"help \"a;b\" c", {"help help|\"a;b\"|c"}},
             Case{"help 'a b'\nls  x\t y", {"help help|'a b'", "ls ls|x|y"}},
             Case{"help \"a\\\";b\"", {"help help|\"a\\\";b\""}},
             Case{"", {}},
             Case{"   \t ", {}},
             Case{"\n\n;;\n", {}},
             Case{"/", {}},
             Case{"/ ls", {}},
             Case{"//", {}},
         }) {
        // The log grows across calls, so it is emptied before every case.
        calls.clear();
        EXPECT_TRUE(cli.Execute(c.line)) << c.line;
        EXPECT_EQ(calls, c.calls) << c.line;
    }
}

// The first help has already run when the second statement fails. Nothing is undone, and the ls
// after it is not reached.
TEST_F(Execution, TheFirstFailingStatementEndsTheLine)
{
    EXPECT_FALSE(cli.Execute("help; nothing here; ls"));
    EXPECT_EQ(calls, std::vector<std::string>{"help help"});
    EXPECT_EQ(Error(), "Command or Variable unknown: 'nothing'");
    // A successful line does not clear the error text, so the text should be read only after a
    // call has reported failure.
    EXPECT_TRUE(cli.Execute("ls"));
    EXPECT_EQ(Error(), "Command or Variable unknown: 'nothing'") << "success leaves the error text";
}

// A statement that consists only of a variable's path goes to the showVariable hook. As soon as an
// argument follows, only a command will do, so "World/x 5" fails and does not assign 5.
TEST_F(Execution, AVariableAloneIsShownWithAnArgumentItIsNoCommand)
{
    EXPECT_TRUE(cli.Execute("World/x"));
    EXPECT_TRUE(cli.Execute("motd"));
    EXPECT_TRUE(cli.Execute("/World/./x"));
    EXPECT_EQ(calls, (std::vector<std::string>{"show x", "show motd", "show x"}));
    EXPECT_FALSE(cli.Execute("World/x 5"));
    EXPECT_EQ(Error(), "Command or Variable unknown: 'x'");
    // The hook may be empty: the statement still succeeds and simply shows nothing.
    cli.showVariable = nullptr;
    EXPECT_TRUE(cli.Execute("World/x"));
}

// The folder named by the path is searched first and the global commands after it. Tools has its
// own help, so that one runs both through the focus and through the path, while folder a falls
// back to the global help.
TEST_F(Execution, FolderCommandsComeBeforeGlobalOnes)
{
    cli.SetFocus(tools);
    EXPECT_TRUE(cli.Execute("help"));
    cli.SetFocus(cli.GetRoot());
    EXPECT_TRUE(cli.Execute("Tools/help"));
    EXPECT_TRUE(cli.Execute("a/help"));
    EXPECT_TRUE(cli.Execute("World/Planet/ls"));
    EXPECT_EQ(calls, (std::vector<std::string>{"tools-help help", "tools-help Tools/help", "help a/help", "ls World/Planet/ls"}));
    // Execute accepts "a/help" through the fallback to global commands, but FindCommand does not,
    // so the two can disagree about the same path.
    EXPECT_FALSE(cli.FindCommand("a/help")) << "only a one-segment path finds a global command";
    EXPECT_TRUE(cli.FindCommand("help"));
    EXPECT_EQ(cli.FindCommand("Tools/help"), tools->commands.Query("help"));
}

// All cases start at the root. There "..", "~" and "-" fail alike, as nothing lies above.
// World/x/y fails because x is a variable and cannot be walked through, and "world" fails because
// names are case-sensitive.
TEST_F(Execution, FolderWalkErrors)
{
    struct Case {
        const char* statement;
        const char* error;
    };
    for (const Case& c : {
             Case{"../x", "Can't exit folder. Folder is root"},
             Case{"~/x", "Can't exit folder. Folder is root"},
             Case{"-/x", "Can't exit folder. Folder is root"},
             Case{"nowhere/x", "Folder does not exist: 'nowhere'"},
             Case{"World/x/y", "Folder does not exist: 'x'"},
             Case{"world/x", "Folder does not exist: 'world'"},
             Case{"World/nothing", "Command or Variable unknown: 'nothing'"},
         }) {
        EXPECT_FALSE(cli.Execute(c.statement)) << c.statement;
        EXPECT_EQ(Error(), c.error) << c.statement;
    }
    // Each statement failed while its path was being resolved, so no command and no display may
    // have been logged.
    EXPECT_TRUE(calls.empty());
}

// The same variable is reached from different depths, which shows what each shortcut is relative
// to.
TEST_F(Execution, TheTopLevelFolderAndTheParent)
{
    cli.SetFocus(mountains);
    // From Mountains the tilde climbs to World, the folder directly below the root. The dash gives
    // the same result.
    EXPECT_EQ(cli.FindVariable("~/x"), world->variables.Query("x"));
    EXPECT_EQ(cli.FindVariable("-/x"), world->variables.Query("x"));
    // Three steps up: from Mountains to Config, to Planet, to World.
    EXPECT_EQ(cli.FindVariable("../../../x"), world->variables.Query("x"));
    EXPECT_EQ(cli.FindFolder(".."), mountains->GetParent());
    cli.SetFocus(world);
    // World is itself a top-level folder, so the tilde stays there instead of climbing to the
    // root.
    EXPECT_EQ(cli.FindVariable("~/x"), world->variables.Query("x"));
    EXPECT_EQ(cli.FindFolder(".."), cli.GetRoot());
    EXPECT_EQ(cli.FindVariable("x"), world->variables.Query("x"));
    EXPECT_EQ(cli.FindVariable("/motd"), cli.GetRoot()->variables.Query("motd"));
    cli.SetFocus(cli.GetRoot());
    // The root has no top-level folder above it, so the lookup fails and, unlike a missing
    // variable, sets the error text.
    EXPECT_FALSE(cli.FindVariable("~/x"));
    EXPECT_EQ(Error(), "Can't exit folder. Folder is root");
    EXPECT_FALSE(cli.FindFolder(".."));
    EXPECT_EQ(Error(), "Can't exit folder. Folder is root");
}

TEST_F(Execution, FindFolder)
{
    EXPECT_EQ(cli.FindFolder("/"), cli.GetRoot());
    EXPECT_EQ(cli.FindFolder("World/Planet/Config/Mountains"), mountains);
    // Doubled and trailing slashes add no segments.
    EXPECT_EQ(cli.FindFolder("/World//Planet/Config/Mountains/"), mountains);
    EXPECT_EQ(cli.FindFolder("."), cli.GetRoot());
    // An empty path is an error here, while "/" names the root.
    EXPECT_FALSE(cli.FindFolder(""));
    EXPECT_EQ(Error(), "No segments given in ''");
    EXPECT_FALSE(cli.FindFolder("World/x"));
    EXPECT_EQ(Error(), "Folder does not exist: 'x'");
}

// Execute sets a text first, and the four lookups after it must leave it alone. This covers an
// item missing at the end of a path; a folder missing on the way does set the error.
TEST_F(Execution, LookupsOfMissingItemsLeaveTheErrorText)
{
    EXPECT_FALSE(cli.Execute("nothing"));
    EXPECT_FALSE(cli.FindCommand("World/missing"));
    EXPECT_FALSE(cli.FindVariable("World/missing"));
    EXPECT_FALSE(cli.FindCommand(""));
    EXPECT_FALSE(cli.FindVariable("/"));
    EXPECT_EQ(Error(), "Command or Variable unknown: 'nothing'");
}

// _Resolve leaves a folder, a command and a variable behind for the getters. Each call replaces
// the results of the one before, so they must be read before the next resolution.
TEST_F(Execution, ResolveSanitizesTheLastSegment)
{
    // The dash in the last segment becomes an underscore before the lookup, which is how sim_speed
    // is found.
    ASSERT_TRUE(cli._Resolve("World/sim-speed"));
    EXPECT_EQ(cli.GetResolvedFolder(), world);
    EXPECT_EQ(cli.GetResolvedVariable(), world->variables.Query("sim_speed"));
    EXPECT_FALSE(cli.GetResolvedCommand());
    ASSERT_TRUE(cli._Resolve("Tools/help"));
    EXPECT_TRUE(cli.GetResolvedCommand());
    // The variable found by the first call is gone, so a result from an earlier path cannot be
    // mistaken for the current one.
    EXPECT_FALSE(cli.GetResolvedVariable());
    EXPECT_FALSE(cli._Resolve(""));
    EXPECT_EQ(Error(), "Path empty");
    // After a failure the folder is null as well, not the one resolved before.
    EXPECT_FALSE(cli.GetResolvedFolder());
    EXPECT_FALSE(cli._Resolve("none/x"));
    EXPECT_EQ(Error(), "Unable to _Resolve parent folder");
}

TEST_F(Execution, ACommandSeesItsFolderAndItsFailureIsNotTheStatements)
{
    std::shared_ptr<CLI::Folder> seen;
    bool pathsIntact = false;
    // The action captures locals of this test by reference while the command stays in World's
    // table, so it must not be executed after the test body has ended.
    world->commands.Set("where", std::make_shared<CLI::Command>(CLI::Command::Name("where"), CLI::Command::TextAction([&](const Text&) {
                                                                    // This is the folder that holds the command, World,
                                                                    // and not the focus. It is set only while the
                                                                    // command runs; after Execute it is null again.
                                                                    seen = cli.GetExecutingFolder();
                                                                    (void)cli.FindFolder("nowhere/at/all");
                                                                    // Reached only if the failing lookup returned
                                                                    // normally to the action. The lookup uses the same
                                                                    // interpreter that is in the middle of running this
                                                                    // command.
                                                                    pathsIntact = true;
                                                                })));
    EXPECT_TRUE(cli.Execute("World/where; ls"));
    EXPECT_EQ(seen, world);
    EXPECT_TRUE(pathsIntact);
    // The action returns nothing, so the failed lookup inside it does not count against the
    // statement, and ls still runs.
    EXPECT_EQ(calls, std::vector<std::string>{"ls ls"});
    EXPECT_FALSE(cli.GetExecutingFolder());
}

// Execute does not turn an exception into a false result. It passes to the caller, the rest of the
// line is dropped, and the interpreter must still accept the next line.
TEST_F(Execution, AnExceptionOfACommandLeavesExecute)
{
    world->commands.Set("boom", std::make_shared<CLI::Command>(CLI::Command::Name("boom"), CLI::Command::TextAction([](const Text&) {
                                                                   throw std::runtime_error("boom");
                                                               })));
    EXPECT_THROW(cli.Execute("World/boom; ls"), std::runtime_error);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(cli.Execute("ls"));
    EXPECT_EQ(calls, std::vector<std::string>{"ls ls"});
}

// ExecuteStatement takes a single statement and does not cut at semicolons, so "a;b" reaches help
// as one argument. Leading blanks are skipped, and an empty statement succeeds.
TEST_F(Execution, StatementsExecutedDirectly)
{
    EXPECT_TRUE(cli.ExecuteStatement("  /World/x"));
    EXPECT_TRUE(cli.ExecuteStatement(""));
    EXPECT_TRUE(cli.ExecuteStatement("help a;b"));
    EXPECT_EQ(calls, (std::vector<std::string>{"show x", "help help|a;b"}));
}

} // namespace
} // namespace CliTest
