// Items of the interpreter tree: definitions, name tables, folder paths and name checks, and the
// command adapters.
#include "include/string/cli/item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/except/exception.h"
#include "include/string/cli/interpreter.h"
#include "include/string/cli/variables.h"
#include "tests/include/string/cli/cliScene.h"

namespace {

using CliTest::S;
using CliTest::Text;

// The name is the text before the first blank; the words after it become parameters in angle
// brackets. A leading blank therefore gives an empty name, and two blanks in a row give an empty
// parameter "<>", but a trailing blank adds none. The name is sanitized in the usage text too, so
// load-world appears as load_world.
TEST(CommandDefinition, NameAndUsageText)
{
    struct Case {
        const char* def;
        bool parsed;
        const char* name;
        const char* usage;
    };
    for (const Case& c : {Case{"", false, "keep", "keep"}, Case{" x", true, "", " <x>"}, Case{"a  b", true, "a", "a <> <b>"},
                          Case{"saveTo fileName", true, "saveTo", "saveTo <fileName>"}, Case{"help", true, "help", "help"},
                          Case{"load-world file mode", true, "load_world", "load_world <file> <mode>"},
                          Case{"find name ", true, "find", "find <name>"}}) {
        // Both fields are filled beforehand to show that a refused definition leaves them
        // untouched.
        CLI::Command::Name name;
        name.name = "keep";
        name.usage = "keep";
        EXPECT_EQ(name.Parse(c.def), c.parsed) << c.def;
        EXPECT_EQ(S(name.name), c.name) << c.def;
        EXPECT_EQ(S(name.usage), c.usage) << c.def;
    }
}

// Parse reports an empty definition by returning false, but the constructor asserts on that result
// and ends the process. Text coming from outside has to go through Parse first.
TEST(CommandDefinitionDeathTest, ADefinitionWithoutAWordIsAProgrammingError)
{
    EXPECT_DEATH(CLI::Command::Name(""), "Parse\\(def\\) \\(with def=''\\) evaluates to false");
    EXPECT_DEATH(CLI::Command::Name(""), "CLI::Command::Name::Name");
}

// Letters, digits, the underscore and seven bytes from 0x80 up are kept. The last byte, 0xC5, is
// not among them and is replaced. Bytes are replaced one for one, so the length stays the same:
// "\r\n." becomes three underscores.
TEST(Sanitize, EveryByteOutsideTheAlphabetBecomesAnUnderscore)
{
    Text name("a-b c\r\n.Z9_\xC4\xD6\xDC\xDF\xE4\xF6\xFC\xC5");
    CLI::SanitizeName(name);
    EXPECT_EQ(S(name), "a_b_c___Z9_\xC4\xD6\xDC\xDF\xE4\xF6\xFC_");
}

/// A command that only has a name, for the tables.
std::shared_ptr<CLI::Command> Named(const char* name)
{
    // The action does nothing, as the table tests never execute the command.
    return std::make_shared<CLI::Command>(CLI::Command::Name(name), CLI::Command::TextAction([](const Text&) {}));
}

// Reads the table by position, so the result shows the order of the items as well as which ones
// are present.
std::vector<std::string> NamesOf(const CLI::ItemTable<CLI::Command>& table)
{
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < table.Count(); ++i)
        names.push_back(S(table[i]->GetName()));
    return names;
}

// Items are reached by position and by name. Removing y moves z one place down, so the position
// stored for the name z has to follow, or Query would return the wrong item or none.
TEST(ItemTable, RemovalClosesTheGapAndKeepsTheNamesIndexed)
{
    CLI::ItemTable<CLI::Command> table;
    for (const char* name : {"x", "y", "z"})
        table.Set(name, Named(name));
    table.Unset("y");
    EXPECT_EQ(NamesOf(table), (std::vector<std::string>{"x", "z"}));
    ASSERT_TRUE(table.Query("z"));
    EXPECT_EQ(S(table.Query("z")->GetName()), "z");
    EXPECT_EQ(S(table.Query("x")->GetName()), "x");
    EXPECT_FALSE(table.Query("y"));
    EXPECT_FALSE(table.Query("Z")) << "names differing in case are different names";

    // Removing a name that is not there is allowed and changes nothing.
    table.Unset("absent");
    EXPECT_EQ(NamesOf(table), (std::vector<std::string>{"x", "z"}));
    // A name can be used again once removed, and the new item goes to the end. Removing x from x,
    // z, y then shifts both others down at once.
    table.Set("y", Named("y"));
    table.Unset("x");
    EXPECT_EQ(NamesOf(table), (std::vector<std::string>{"z", "y"}));
    EXPECT_EQ(S(table.Query("y")->GetName()), "y");
}

// Adds 300 items and removes the 150 even ones, each from between the others, so the stored
// positions are adjusted many times over.
TEST(ItemTable, ManyItemsGrowTheBufferAndStayFindable)
{
    CLI::ItemTable<CLI::Command> table;
    for (int i = 0; i < 300; ++i)
        table.Set(Text(i), Named(Text(i).c_str()));
    for (int i = 0; i < 300; i += 2)
        table.Unset(Text(i));
    // Stops the test if the count is wrong, since the last check reads position 149.
    ASSERT_EQ(table.Count(), 150u);
    for (int i = 1; i < 300; i += 2)
        ASSERT_EQ(S(table.Query(Text(i))->GetName()), std::to_string(i));
    // Only odd numbers remain in their old order, so position k holds 2k + 1: position 0 holds 1
    // and position 149 holds 299.
    EXPECT_EQ(S(table[0]->GetName()), "1");
    EXPECT_EQ(S(table[149]->GetName()), "299");
}

// Set does not replace an existing item. Callers that may meet a used name have to ask Query first
// or Unset the old item.
TEST(ItemTableDeathTest, ANameSetTwiceIsAProgrammingError)
{
    CLI::ItemTable<CLI::Command> table;
    table.Set("x", Named("x"));
    EXPECT_DEATH(table.Set("x", Named("x")), "!table.IsSet\\(name\\) \\(with name='x'\\) evaluates to false");
    // The word class inside the angle brackets is how MSVC writes a template argument in a
    // function name.
    EXPECT_DEATH(table.Set("x", Named("x")), "CLI::ItemTable<class CLI::Command>::Set");
}

/// A chain P/Q/R/S below a root.
struct Chain {
    // Members are initialized in the order they are declared, and each one is created by the one
    // before it. Reordering them would call a pointer that is not set yet.
    std::shared_ptr<CLI::Folder> root = std::make_shared<CLI::Folder>(nullptr, "");
    std::shared_ptr<CLI::Folder> p = root->GetOrCreateFolder("P");
    std::shared_ptr<CLI::Folder> q = p->GetOrCreateFolder("Q");
    std::shared_ptr<CLI::Folder> r = q->GetOrCreateFolder("R");
    std::shared_ptr<CLI::Folder> s = r->GetOrCreateFolder("S");
};

TEST(Folder, PathsAndShortPaths)
{
    const Chain c;
    // The root adds neither a name nor a slash, so paths start directly with the top-level folder.
    const std::pair<const CLI::Folder*, const char*> paths[] = {
        {c.root.get(), ""}, {c.p.get(), "P"}, {c.q.get(), "P/Q"}, {c.r.get(), "P/Q/R"}, {c.s.get(), "P/Q/R/S"}};
    for (const auto& [folder, path] : paths)
        EXPECT_EQ(S(folder->GetPath()), path);
    // Up to three segments are shown in full. P/Q/R/S has four, so P gives way to "(...)".
    const std::pair<const CLI::Folder*, const char*> shortPaths[] = {
        {c.root.get(), ""}, {c.p.get(), "P"}, {c.r.get(), "P/Q/R"}, {c.s.get(), "(...)/Q/R/S"}};
    for (const auto& [folder, path] : shortPaths)
        EXPECT_EQ(S(folder->GetShortPath()), path);
}

// The parents are followed upwards and compared as objects, not by name: an unrelated folder also
// called P does not count. Null is simply not an ancestor.
TEST(Folder, IsWithinItselfAndItsAncestorsOnly)
{
    const Chain c;
    EXPECT_TRUE(c.r->IsWithin(c.r));
    EXPECT_TRUE(c.r->IsWithin(c.p));
    EXPECT_TRUE(c.r->IsWithin(c.root));
    EXPECT_FALSE(c.r->IsWithin(c.s));
    EXPECT_FALSE(c.r->IsWithin(nullptr));
    EXPECT_FALSE(c.r->IsWithin(std::make_shared<CLI::Folder>(nullptr, "P")));
}

TEST(Folder, VariableNamesAreCheckedAndUnique)
{
    const auto root = std::make_shared<CLI::Folder>(nullptr, "");
    const auto world = root->GetOrCreateFolder("World");
    // Asking for an existing folder returns that folder and creates no second one.
    EXPECT_EQ(root->GetOrCreateFolder("World"), world);
    world->SetVariable(std::make_shared<CLI::IntVariable>("x", 1));
    // The exception is caught by hand because its message and location are checked too.
    // ADD_FAILURE catches the case in which nothing is thrown.
    try {
        world->SetVariable(std::make_shared<CLI::IntVariable>("a.b", 1));
        ADD_FAILURE() << "a.b accepted";
    } catch (const Except::Program::ParameterFault& fault) {
        EXPECT_STREQ(fault.Message(), "Character 0x2E ('.') of variable 'a.b' not allowed");
        EXPECT_NE(std::string(fault.Location()).find("CLI::Folder::SetVariable"), std::string::npos);
    }
    try {
        world->SetVariable(std::make_shared<CLI::IntVariable>("x", 2));
        ADD_FAILURE() << "a second x accepted";
    } catch (const Except::Program::UniquenessViolation& fault) {
        EXPECT_STREQ(fault.Message(), "Variable 'x' already defined in context 'World'");
    }
    try {
        // The message must print the byte as 0xE9. Where char is signed the byte is negative, and
        // widening it without a cast to unsigned would give a different number.
        world->SetVariable(std::make_shared<CLI::IntVariable>("\xE9t\xE9", 1));
        ADD_FAILURE() << "a byte from 0x80 up outside the alphabet accepted";
    } catch (const Except::Program::ParameterFault& fault) {
        EXPECT_STREQ(fault.Message(), "Character 0xE9 ('\xE9') of variable '\xE9t\xE9' not allowed");
    }
    // Folder names go through the same check, so the message speaks of a variable here as well,
    // but this exception carries no location.
    try {
        world->GetOrCreateFolder("Sub folder");
        ADD_FAILURE() << "a blank accepted";
    } catch (const Except::Program::ParameterFault& fault) {
        EXPECT_STREQ(fault.Message(), "Character 0x20 (' ') of variable 'Sub folder' not allowed");
        EXPECT_FALSE(fault.HasLocation());
    }
    // Each refused call must leave the folder as it was: one variable with its first value, and no
    // subfolder.
    ASSERT_EQ(world->variables.Count(), 1u);
    EXPECT_EQ(S(world->variables.Query("x")->ToString()), "1");
    EXPECT_EQ(world->folders.Count(), 0u);
}

// Parents own their children through their tables, while a child does not keep its parent alive.
TEST(Folder, RemovingAFolderReleasesItsSubtreeUnlessHeld)
{
    Chain c;
    std::weak_ptr<CLI::Folder> s = c.s;
    const std::shared_ptr<CLI::Folder> held = c.r;
    // The chain's own pointers are dropped first. From then on the tree alone owns these folders,
    // except for R, which is also held here.
    c.q.reset();
    c.r.reset();
    c.s.reset();
    // This destroys Q. R survives through the held pointer, and S survives because R's table still
    // owns it.
    c.p->folders.Unset("Q");
    EXPECT_FALSE(held->GetParent()) << "the removed parent is gone";
    EXPECT_FALSE(s.expired()) << "the held folder keeps its own subtree";
    // With the parent gone the path starts at the held folder itself.
    EXPECT_EQ(S(held->GetPath()), "R");
}

// Covers four ways to give a command its action: one text, two texts, the raw word list and a
// plain function pointer.
TEST(CommandAdapter, WordsAreBoundByPositionAndDequoted)
{
    CLI::Interpreter cli;
    std::vector<std::string> got;
    const auto saveTo = std::make_shared<CLI::Command>(CLI::Command::Name("saveTo fileName"),
                                                       CLI::Command::TextAction([&](const Text& t) { got.push_back(S(t)); }));
    const auto pair = std::make_shared<CLI::Command>(
        CLI::Command::Name("pair a b"),
        CLI::Command::TwoTextAction([&](const Text& a, const Text& b) { got.push_back(S(a) + "|" + S(b)); }));
    // The raw form gets the command itself and all words, the command's name included, with their
    // quotes still on.
    const auto whole = std::make_shared<CLI::Command>(
        CLI::Command::Name("whole"),
        CLI::Command::Action([&](const std::shared_ptr<CLI::Command>& self, const StringList& words,
                                 const Tokenizer::Configuration&) {
            got.push_back(S(self->GetName()) + ":" + S(words.fuse(0, words.Count(), ',')));
        }));
    // The plus sign below turns the lambda into a function pointer, which is possible only without
    // captures. The action therefore reaches the result list through this static pointer, which is
    // set again on every run because the list is a local.
    static std::vector<std::string>* plainGot = nullptr;
    plainGot = &got;
    const auto plain = std::make_shared<CLI::Command>(
        CLI::Command::Name("plain"), +[](const Text& t) { plainGot->push_back("plain " + S(t)); }, CLI::completeVariable);
    // When no kind is given, it follows from the definition: a one-text command with a parameter
    // completes as text, while the two-text and raw forms complete nothing. A kind passed
    // explicitly is kept.
    EXPECT_EQ(saveTo->GetCompletionKind(), CLI::completeText);
    EXPECT_EQ(pair->GetCompletionKind(), CLI::completeNone);
    EXPECT_EQ(whole->GetCompletionKind(), CLI::completeNone);
    EXPECT_EQ(plain->GetCompletionKind(), CLI::completeVariable);
    EXPECT_EQ(S(saveTo->GetUsage()), "saveTo <fileName>");

    cli.GetGlobalCommands().Set("saveTo", saveTo);
    cli.GetGlobalCommands().Set("pair", pair);
    cli.GetGlobalCommands().Set("whole", whole);
    cli.GetGlobalCommands().Set("plain", plain);
    // Missing words arrive as empty texts and surplus ones are dropped: "pair one" gives "one|",
    // and the w after 'z' disappears. Quotes are removed and an escaped quote inside them becomes
    // a plain one.
    for (const char* line : {"saveTo", "saveTo \"my file\"", "saveTo 'single' extra", "saveTo \"a\\\"b\"", "pair one",
                             "pair \"x y\" 'z' w", "whole \"q 1\" b", "plain 'v w'"})
        ASSERT_TRUE(cli.Execute(line)) << line;
    EXPECT_EQ(got, (std::vector<std::string>{"", "my file", "single", "a\"b", "one|", "x y|z", "whole:whole,\"q 1\",b",
                                             "plain v w"}));
}

} // namespace
