// Tests of the ini tree: parsing attributes, paths, modes and sections, comment attachment,
// indentation levels, every error text, lookups by path and direct definition.
#include <gtest/gtest.h>

#include <utility>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "include/io/config.h"
#include "support/strText.h"

namespace {

using TextTest::Str;

/// Writes ini text to a file of its own and loads it into the container.
class ConfigFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        std::error_code ignored;
        for (const auto& p : written)
            std::filesystem::remove(p, ignored);
    }

    std::string Write(const std::string& text)
    {
        // Test processes may run side by side: the test's name and a random tag keep files apart.
        static const std::string tag = std::to_string(std::random_device()());
        const std::filesystem::path p = std::filesystem::temp_directory_path() /
            ("qv_config_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             tag + "_" + std::to_string(written.size()) + ".ini");
        std::ofstream(p, std::ios::binary) << text;
        written.push_back(p);
        return p.string();
    }

    bool Load(const std::string& text) { return config.LoadFromFile(StringW(Write(text).c_str())); }

    /// The value at path, or "<none>".
    std::string Value(const char* path)
    {
        Config::Context::Attribute* a = config.FindAttribute(StringA(path));
        return a ? Str(a->value) : "<none>";
    }

    std::string Errors() const { return Str(config.errorText); }

    Config::Container config;
    std::vector<std::filesystem::path> written;
};

} // namespace

// ---------------------------------------------------------------- attributes and paths

TEST_F(ConfigFile, AttributeInTheRoot)
{
    ASSERT_TRUE(Load("port = 5\n")) << Errors();
    ASSERT_EQ(config.Attributes().Count(), 1u);
    const Config::Context::Attribute& a = config.Attributes()[0];
    EXPECT_EQ(Str(a.name), "port");
    EXPECT_EQ(Str(a.op), "=");
    EXPECT_EQ(Str(a.value), "5");
    EXPECT_EQ(a.flag, 0);
    EXPECT_EQ(config.FindAttribute(StringA("port")), &config.Attributes()[0]);
    EXPECT_EQ(Errors(), "");
}

TEST_F(ConfigFile, ValuesOperatorsAndPaths)
{
    ASSERT_TRUE(Load("a := 1\n"
                     "b += two words\n"
                     "c -= 3\nd *= 4\ne /= 5\n"
                     "blank = \n"
                     "quoted = \"say \\\"hi\\\" \"\n"
                     "single = 'x = y'\n"
                     "group = (a = b)\n"
                     "cut = x//y\n"
                     "net/server/port = 80\n"
                     "net/server/host = h\n"
                     "  net / client /  port   = 81\n"
                     "trail/ = 6\n"))
        << Errors();
    struct Case {
        const char* path;
        const char* op;
        const char* value;
    };
    const Case table[] = {
        {"a", ":=", "1"},
        {"b", "+=", "two words"},
        {"c", "-=", "3"},
        {"d", "*=", "4"},
        {"e", "/=", "5"},
        {"blank", "=", " "},          // a trailing blank is the value
        {"quoted", "=", "say \"hi\" "},
        {"single", "=", "x = y"},
        {"group", "=", "(a = b)"},
        {"cut", "=", "x"},            // "//" starts a comment
        {"net/server/port", "=", "80"},
        {"net/server/host", "=", "h"},
        {"net/client/port", "=", "81"},
        {"trail", "=", "6"},          // a '/' at the end adds no part
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.path);
        Config::Context::Attribute* a = config.FindAttribute(StringA(c.path));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Str(a->op), c.op);
        EXPECT_EQ(Str(a->value), c.value);
    }
    Config::Context* net = config.FindContext(StringA("net"));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->Children().Count(), 2u);
    EXPECT_EQ(config.FindContext(StringA("net/server")), &net->Children()[0]);
    EXPECT_EQ(config.FindContext(StringA("net/nothing")), nullptr);
    EXPECT_EQ(Value("net/server"), "<none>");
}

TEST_F(ConfigFile, BlockCommentsAcrossLines)
{
    ASSERT_TRUE(Load("a = 1 /* start\nignored = 2\nend */ b = 3\n")) << Errors();
    EXPECT_EQ(Value("a"), "1");
    EXPECT_EQ(Value("ignored"), "<none>");
    EXPECT_EQ(Value("b"), "3");
}

// ---------------------------------------------------------------- modes and sections

TEST_F(ConfigFile, ModeHoldsItsLines)
{
    ASSERT_TRUE(Load("server:\n    port = 5\nport = 6\n")) << Errors();
    ASSERT_EQ(config.Modes().Count(), 1u);
    EXPECT_TRUE(config.Modes()[0].isMode);
    EXPECT_EQ(Str(config.Modes()[0].name), "server");
    EXPECT_EQ(Value("server:port"), "5");
    EXPECT_EQ(Value("server: port"), "5"); // the name after the prefix is trimmed
    EXPECT_EQ(Value("port"), "6");
    EXPECT_EQ(Value("client:port"), "<none>");
    EXPECT_EQ(Value("server:"), "<none>");
    EXPECT_EQ(config.FindContext(StringA("server:")), nullptr);
}

TEST_F(ConfigFile, ModeOnlyAttributeIsNotFoundWithoutIt)
{
    ASSERT_TRUE(Load("server:\n    port = 5\n")) << Errors();
    EXPECT_EQ(Value("server:port"), "5");
    EXPECT_EQ(Value("port"), "<none>");
}

TEST_F(ConfigFile, SectionsAndModeSections)
{
    ASSERT_TRUE(Load("[item]\n    a = 1\n[item]\n    a = 2\n"
                     "[srv:db]\n    host = h\n"
                     "[ spaced ]\n    x = 1\n"))
        << Errors();
    ASSERT_EQ(config.Children().Count(), 3u);
    EXPECT_EQ(Str(config.Children()[0].name), "item");
    EXPECT_EQ(Str(config.Children()[1].name), "item");
    EXPECT_EQ(config.FindContext(StringA("item")), &config.Children()[1]); // the newest
    EXPECT_EQ(Value("item/a"), "2");
    EXPECT_EQ(Value("srv:db/host"), "h");
    EXPECT_NE(config.FindContext(StringA("srv:db")), nullptr);
    EXPECT_EQ(config.FindContext(StringA("db")), nullptr);
    EXPECT_EQ(Value("spaced/x"), "1");
}

TEST_F(ConfigFile, ModeIsTriedAtEveryLevelNearestTheRootFirst)
{
    ASSERT_TRUE(Load("[a]\n    m:\n        x = 1\n    x = 2\n")) << Errors();
    EXPECT_EQ(Value("m:a/x"), "1");
    EXPECT_EQ(Value("a/x"), "2");
    EXPECT_EQ(Value("m:x"), "<none>");

    ASSERT_TRUE(Load("m:\n    [a]\n        x = 3\n[a]\n    m:\n        x = 1\n")) << Errors();
    EXPECT_EQ(Value("m:a/x"), "3");
    // Without the mode the path misses both.
    EXPECT_EQ(Value("a/x"), "<none>");
}

// ---------------------------------------------------------------- comments

TEST_F(ConfigFile, CommentsAttachToTheNextEntry)
{
    ASSERT_TRUE(Load("; port: text\n"
                     "port = 5\n"
                     "  ; first\n"
                     "host = h // second\n"
                     "plain = 1\n"
                     "  ; srv: about srv\n"
                     "[srv]\n"
                     "    ; dropped when the section closes\n"
                     "next = 2\n"
                     "; own line of a section: not used\n"
                     "[other]\n"))
        << Errors();
    EXPECT_EQ(Str(config.FindAttribute(StringA("port"))->comment), "text");
    EXPECT_EQ(Str(config.FindAttribute(StringA("host"))->comment), "first second");
    EXPECT_EQ(Str(config.FindAttribute(StringA("plain"))->comment), "");
    EXPECT_EQ(Str(config.FindContext(StringA("srv"))->comment), "about srv");
    EXPECT_EQ(Str(config.FindAttribute(StringA("next"))->comment), "");
    EXPECT_EQ(Str(config.FindContext(StringA("other"))->comment), "");
}

TEST_F(ConfigFile, RepeatedNamePrefixesAreStripped)
{
    ASSERT_TRUE(Load("; port: port:  inner\nport = 5\n; portal\nportal = 1\n")) << Errors();
    EXPECT_EQ(Str(config.FindAttribute(StringA("port"))->comment), "inner");
    EXPECT_EQ(Str(config.FindAttribute(StringA("portal"))->comment), "portal");

    ASSERT_TRUE(Load("; port:\nport = 5\n; port : x\nhost = h\n; host :x\nhost2 = 1\n")) << Errors();
    EXPECT_EQ(Str(config.FindAttribute(StringA("port"))->comment), "");
    EXPECT_EQ(Str(config.FindAttribute(StringA("host"))->comment), "port : x");
    EXPECT_EQ(Str(config.FindAttribute(StringA("host2"))->comment), "host :x"); // the name must meet the colon
}

// Stripping is linear in the comment: one copy per prefix made this line take minutes (past the
// suite's time-out). bench_config_load measures it.
TEST_F(ConfigFile, CommentOfManyPrefixesIsStripped)
{
    std::string comment;
    for (int i = 0; i < 1000000; ++i)
        comment += "a: ";
    ASSERT_TRUE(Load("; " + comment + "rest\na = 1\n")) << Errors();
    EXPECT_EQ(Str(config.FindAttribute(StringA("a"))->comment), "rest");
}

// ---------------------------------------------------------------- indentation

TEST_F(ConfigFile, IndentationLevels)
{
    struct Case {
        const char* indent;
        const char* path; // where x lands
    };
    const Case table[] = {
        {"", "x"},
        {"   ", "x"},        // three blanks: level 0
        {"    ", "a/x"},     // four blanks: level 1
        {"\t", "a/x"},
        {"\t   ", "a/x"},    // a tab and three blanks: level 1
        {"       ", "a/x"},  // seven blanks: level 1
        {"\t\t", "a/b/x"},   // two tabs: level 2
        {"  \t  ", "a/b/x"}, // 2 + 4 + 2 = 8
        {"\t\t\t", "a/b/c/x"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string("indent of ") + std::to_string(std::strlen(c.indent)) + " characters");
        ASSERT_TRUE(Load("[a]\n    [b]\n        [c]\n" + std::string(c.indent) + "x = 1\n")) << Errors();
        EXPECT_EQ(Value(c.path), "1");
    }
}

// ---------------------------------------------------------------- error texts

TEST_F(ConfigFile, ErrorTexts)
{
    struct Case {
        const char* file;
        const char* errors;
    };
    const Case table[] = {
        {"    port = 5\n", "\nNesting depth 1 of line 1 exceeds context nesting depth (1):\n port = 5"},
        {"[a]\n\t\t\tx = 1\n", "\nNesting depth 3 of line 2 exceeds context nesting depth (2):\n x = 1"},
        {"m:\n    n:\n", "Mode in mode detected: 'n' in line 2:\n     n:"},
        {"name =\n", "\nSyntax error in line 1 (invalid operator):\n name ="},
        {"just words\n", "\nSyntax error in line 1 (invalid operator):\n just words"},
        {"a b c\n", "\nSyntax error in line 1 (invalid operator):\n a b c"},
        {"a = b = c\n", "\nSyntax error in line 1:\n a = b = c"},
        {"a = 1\na = 2\n", "\nRedefining attribute 'a' to '2' in line 2:\n a = 2"},
        // The line is shown as read: comments removed, not trimmed.
        {"  a b // note\n", "\nSyntax error in line 1 (invalid operator):\n   a b "},
        // A last line without a line end has the number of line ends read before it.
        {"a = 1\na = 2", "\nRedefining attribute 'a' to '2' in line 1:\n a = 2"},
        {"x/a = 1\nx/a = \"2\"\n", "\nRedefining attribute 'a' to '\"2\"' in line 2:\n x/a = \"2\""},
        // Empty names and empty path parts are rejected, not asserted on.
        {" = 5\n", "\nSyntax error in line 1:\n  = 5"},
        {"/a = 1\n", "\nSyntax error in line 1:\n /a = 1"},
        {"a/ /b = 1\n", "\nSyntax error in line 1:\n a/ /b = 1"},
        {"/ = 1\n", "\nSyntax error in line 1:\n / = 1"},
        // Faults accumulate in line order.
        {"name =\n = 1\n", "\nSyntax error in line 1 (invalid operator):\n name =\nSyntax error in line 2:\n  = 1"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(Load(c.file));
        EXPECT_EQ(Errors(), c.errors);
    }
}

TEST_F(ConfigFile, ParsingGoesOnAfterAFault)
{
    EXPECT_FALSE(Load(" = 5\n/a = 1\nb = 2\n    c = 3\nd/e = 4\n"));
    EXPECT_EQ(Value("b"), "2");
    EXPECT_EQ(Value("d/e"), "4");
    EXPECT_EQ(Value("c"), "<none>");
    EXPECT_EQ(config.Attributes().Count(), 1u); // b only; nothing was defined for the bad lines
    EXPECT_EQ(config.Children().Count(), 1u);   // d
}

// Every report of a long faulty file is kept, and gathering them stays linear: appending each to
// the text of all earlier ones took over a minute for this file.
// How fast this goes is measured by bench_config_load; here only that each report is kept.
TEST_F(ConfigFile, ManyFaultyLinesAreEachReported)
{
    constexpr int lines = 100000;
    std::string file;
    for (int i = 0; i < lines; ++i)
        file += "x\n";
    EXPECT_FALSE(Load(file));
    std::string expected;
    for (int i = 1; i <= lines; ++i)
        expected += "\nSyntax error in line " + std::to_string(i) + " (invalid operator):\n x";
    EXPECT_TRUE(Errors() == expected); // not EXPECT_EQ: a mismatch would print megabytes
}

TEST_F(ConfigFile, RedefinitionKeepsTheSecondDefinition)
{
    EXPECT_FALSE(Load("; one\na = 1\n; two\na += 2\n"));
    EXPECT_EQ(config.Attributes().Count(), 1u);
    Config::Context::Attribute* a = config.FindAttribute(StringA("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Str(a->value), "2");
    EXPECT_EQ(Str(a->op), "+=");
    EXPECT_EQ(Str(a->comment), "two");

    // An attribute defined empty may be given a value without a report.
    EXPECT_TRUE(Load("a = \"\"\na = 1\n")) << Errors();
    EXPECT_EQ(Value("a"), "1");
}

TEST_F(ConfigFile, SectionUnderAModeIsStillAppendedAfterTheReport)
{
    EXPECT_FALSE(Load("m:\n    [x:sec]\n        k = 1\n"));
    EXPECT_EQ(Errors(), "Mode in mode detected: 'x' in line 2:\n     [x:sec]");
    EXPECT_EQ(Value("m:sec/k"), "1");
    EXPECT_EQ(config.Modes()[0].Modes().Count(), 0u);
}

TEST_F(ConfigFile, DeepBracketsInAValueAreHandled)
{
    const std::string value = std::string(300, '(') + std::string(300, ')');
    ASSERT_TRUE(Load("k = " + value + "\n")) << Errors();
    EXPECT_EQ(Value("k"), value);
}

// One line may nest contexts tens of thousands deep; tearing the tree down must not recurse
// (this depth overflowed the stack of the sanitizer build when destructors nested).
TEST_F(ConfigFile, VeryDeepDefinitionPathIsBuiltAndTornDown)
{
    std::string path;
    for (int i = 0; i < 50000; ++i)
        path += "a/";
    ASSERT_TRUE(Load(path + "x = 1\n")) << Errors();
    EXPECT_EQ(Value((path + "x").c_str()), "1");
    ASSERT_TRUE(Load("y = 2\n")); // the next load clears the deep tree
    EXPECT_EQ(Value("y"), "2");
}

TEST_F(ConfigFile, MissingFileKeepsTheTree)
{
    ASSERT_TRUE(Load("a = 1\n"));
    const std::string missing = (std::filesystem::temp_directory_path() / "qv_config_missing_file.ini").string();
    EXPECT_FALSE(config.LoadFromFile(StringW(missing.c_str())));
    EXPECT_EQ(Errors(), "File not found: " + missing);
    EXPECT_EQ(Value("a"), "1");

    // The next load starts over.
    ASSERT_TRUE(Load("b = 2\n"));
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(Value("a"), "<none>");
}

// A path that opens but cannot be read (the process's memory reads as an I/O error at address 0)
// is a failed load with a report, not an exception; a folder is no file and is not found.
TEST_F(ConfigFile, UnreadableFileIsReported)
{
    const std::string folder = std::filesystem::temp_directory_path().string();
    bool ok = true;
    EXPECT_NO_THROW(ok = config.LoadFromFile(StringW(folder.c_str())));
    EXPECT_FALSE(ok);
    EXPECT_EQ(Errors(), "File not found: " + folder);
    if (!std::filesystem::exists("/proc/self/mem"))
        GTEST_SKIP() << "no file here whose read fails";
    ok = true;
    EXPECT_NO_THROW(ok = config.LoadFromFile(StringW("/proc/self/mem")));
    EXPECT_FALSE(ok);
    EXPECT_EQ(Errors().rfind("\nRead error after line 0: ", 0), 0u) << Errors();
}

// ---------------------------------------------------------------- the tree without a file

TEST(ConfigContext, DefineAddChildAndModes)
{
    Config::Container root;
    Config::Context::Attribute* a = root.Define(StringA(" x / y / z "), StringA("1"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Str(a->name), "z");
    EXPECT_EQ(Str(a->op), "=");
    EXPECT_EQ(root.FindAttribute(StringA("x/y/z")), a);
    EXPECT_EQ(root.Define(StringA("x/y/z"), StringA("2")), a);
    EXPECT_EQ(Str(a->value), "2");
    Config::Context::Attribute* top = root.Define(StringA("  top  "), StringA("t"));
    EXPECT_EQ(top, root.FindAttribute(StringA("top")));

    Config::Context& first = root.AddChild(StringA("x"));
    EXPECT_EQ(root.Children().Count(), 2u);
    EXPECT_EQ(root.FindContext(StringA("x")), &first);
    EXPECT_EQ(root.FindAttribute(StringA("x/y/z")), nullptr); // the index names the new child

    Config::Context& mode = root.GetOrAddMode(StringA("m"));
    EXPECT_TRUE(mode.isMode);
    EXPECT_EQ(&root.GetOrAddMode(StringA("m")), &mode);
    EXPECT_EQ(root.Modes().Count(), 1u);

    root.name = StringA("kept");
    root.errorText = StringA("old");
    root.Clear();
    EXPECT_EQ(root.Children().Count(), 0u);
    EXPECT_EQ(root.Attributes().Count(), 0u);
    EXPECT_EQ(root.Modes().Count(), 0u);
    EXPECT_EQ(root.ChildIndex().Capacity(), 4u);
    EXPECT_EQ(root.FindContext(StringA("x")), nullptr);
    EXPECT_EQ(Str(root.name), "kept");
    EXPECT_EQ(Str(root.errorText), "");
}

TEST(ConfigContext, ManyChildrenKeepTheirSubtrees)
{
    // Growing a list of contexts moves them; their own children and indexes move along.
    Config::Container root;
    for (int i = 0; i < 40; ++i)
        root.Define(StringA("c") + StringA(i) + "/inner/v", StringA(i));
    for (int i = 0; i < 40; ++i) {
        Config::Context::Attribute* a = root.FindAttribute(StringA("c") + StringA(i) + "/inner/v");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Str(a->value), std::to_string(i));
    }
}

namespace {
// Ways a caller could change a list without its name index.
template <class C> constexpr bool reachesLists = requires(C& c) { c.children; } || requires(C& c) { c.attributes; } ||
                                                 requires(C& c) { c.modes; } || requires(C& c) { c.childIndex; };
template <class C> constexpr bool appendsThroughView =
    requires(C& c, typename C::Attribute& a) { c.Attributes().Append(a); } || requires(C& c) { c.Children().Clear(); };
template <class C> constexpr bool changesIndex = requires(C& c) { c.ChildIndex().Clear(); };
} // namespace

TEST(ConfigContext, ListsChangeOnlyWithTheirIndexes)
{
    static_assert(!reachesLists<Config::Context> && !reachesLists<Config::Container>);
    static_assert(!appendsThroughView<Config::Context> && !changesIndex<Config::Context>);

    Config::Container root;
    root.Define(StringA("a"), StringA("1"));
    root.Define(StringA("b"), StringA("2"));
    root.AddChild(StringA("c"));
    root.AddChild(StringA("d"));
    std::string seen;
    for (Config::Context::Attribute& a : root.Attributes()) {
        a.value = a.value + "!"; // the elements themselves may change
        seen += Str(a.name) + "=" + Str(a.value) + " ";
    }
    for (const Config::Context& c : std::as_const(root).Children())
        seen += Str(c.name) + " ";
    EXPECT_EQ(seen, "a=1! b=2! c d ");
    EXPECT_EQ(Str(root.FindAttribute(StringA("b"))->value), "2!");
}

TEST(ConfigContext, PathValidity)
{
    for (const char* ok : {"a", " a ", "a/b", "a/", "a / b"})
        EXPECT_TRUE(Config::Context::IsValidDefinitionPath(StringA(ok))) << ok;
    for (const char* bad : {"", "  ", "/", "/a", "a//b", "a/ /b", "a/b//"})
        EXPECT_FALSE(Config::Context::IsValidDefinitionPath(StringA(bad))) << bad;
}

TEST(ConfigContext, ValidOperators)
{
    for (const char* ok : {"=", ":=", "+=", "-=", "*=", "/="})
        EXPECT_TRUE(Config::IsValidOperator(StringA(ok))) << ok;
    for (const char* bad : {"", "==", "!=", "=:", ":", "+", "a=", "+=="})
        EXPECT_FALSE(Config::IsValidOperator(StringA(bad))) << bad;
}

TEST(ConfigContextDeathTest, EmptyNamesAreFatalWhenDefinedDirectly)
{
    Config::Container root;
    EXPECT_DEATH(root.Define(StringA("  "), StringA("1")), "\\[name\\.IsNotEmpty\\(\\)\\] evaluates to false");
    EXPECT_DEATH(root.Define(StringA("a//b"), StringA("1")), "\\[name\\.IsNotEmpty\\(\\)\\] evaluates to false");
    EXPECT_DEATH(root.DefineContextPath(StringA("/a")), "\\[name\\.IsNotEmpty\\(\\)\\] evaluates to false");
}
