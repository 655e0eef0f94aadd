// Tests of the tokenizer: one table per configuration style, bracket depth, operator words,
// quoted lengths and dequoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/container/tokenizer.h"
#include "include/io/config.h"
#include "support/strText.h"

namespace {

using Tokens = std::vector<std::string>;

struct TokenCase {
    const char* text;  // the line
    Tokens tokens;     // what Tokenize appends
    bool result;       // ends outside quotes with every bracket closed
};

Tokens TokensOf(const std::string& text, const Tokenizer::Configuration& config, bool* result = nullptr)
{
    StringList list;
    const bool ok = Tokenizer::Tokenize(text.c_str(), text.size(), config, list);
    if (result)
        *result = ok;
    Tokens out;
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        out.emplace_back(list[i].data, list[i].length);
    return out;
}

void ExpectTable(const std::vector<TokenCase>& table, const Tokenizer::Configuration& config)
{
    for (const TokenCase& c : table) {
        SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
        bool ok = false;
        EXPECT_EQ(TokensOf(c.text, config, &ok), c.tokens);
        EXPECT_EQ(ok, c.result);
    }
}

using TextTest::Str;

} // namespace

// The ini parser's style: no separators, blank and tab trimmed, operator words, double (1) and
// single (2) quotes, three bracket kinds, backslash escapes.
TEST(Tokenizer, ConfigurationFileStyle)
{
    const std::vector<TokenCase> table = {
        {"name = value", {"name", "=", "value"}, true},
        {"a += b", {"a", "+=", "b"}, true},
        {"x := 1", {"x", ":=", "1"}, true},
        {"x -= 1", {"x", "-=", "1"}, true},
        {"x *= 2", {"x", "*=", "2"}, true},
        {"x /= 2", {"x", "/=", "2"}, true},
        {"a=b", {"a", "=", "b"}, true},
        {"\tk\t=\tv", {"k", "=", "v"}, true},
        {"    port = 5", {"port", "=", "5"}, true},
        // An operator ending on the last character is not recognised.
        {"key = abc=", {"key", "=", "abc="}, true},
        {"name =", {"name ="}, true},
        {"==", {"=", "="}, true},
        // A range of trim characters keeps its last character.
        {"name = ", {"name", "=", " "}, true},
        {"name =  ", {"name", "=", " "}, true},
        {" = 5", {" ", "=", "5"}, true},
        // Operators inside brackets and quotes are plain characters.
        {"key = (a = b)", {"key", "=", "(a = b)"}, true},
        {"key = \"a=b\"", {"key", "=", "\"a=b\""}, true},
        {"k = [a] {b = 1}", {"k", "=", "[a] {b = 1}"}, true},
        {"k = ([{x}])", {"k", "=", "([{x}])"}, true},
        {"a = b = c", {"a", "=", "b", "=", "c"}, true},
        // Escapes keep the quote open and stay in the token.
        {"k = \"a\\\"b\"", {"k", "=", "\"a\\\"b\""}, true},
        {"k = 'it''s'", {"k", "=", "'it''s'"}, true},
        {"k = \"a\\\\\" x", {"k", "=", "\"a\\\\\" x"}, true}, // a doubled escape: the quote closes
        {"k = a\\\"b", {"k", "=", "a\\\"b"}, false},             // outside quotes no escape
        // Unterminated quotes and brackets fail but keep their text; a stray closer does not.
        {"k = \"open", {"k", "=", "\"open"}, false},
        {"k = (open", {"k", "=", "(open"}, false},
        {"k = (a]", {"k", "=", "(a]"}, false},
        {"k = )", {"k", "=", ")"}, true},
        {"k = (\")\"", {"k", "=", "(\")\""}, false},
        {"", {}, true},
    };
    ExpectTable(table, Config::FileConfiguration());
}

// The constructor's style: blank and tab separate and are trimmed; nothing else is special.
TEST(Tokenizer, ConstructorStyle)
{
    const Tokenizer::Configuration config;
    const std::vector<TokenCase> table = {
        {"set  x\ty", {"set", "x", "y"}, true},
        {"  a  ", {"a"}, true},
        {"\"a b\"", {"\"a", "b\""}, true},
        {"(a b)", {"(a", "b)"}, true},
        {"a=b", {"a=b"}, true},
        {" ", {}, true},
        {"", {}, true},
    };
    ExpectTable(table, config);
}

// The mesh reader's style: blank separates (tab counts as one), quotes split off with escapes.
TEST(Tokenizer, MeshReaderStyle)
{
    Tokenizer::Configuration config;
    Tokenizer::InitDefaultConfiguration(config);
    const std::vector<TokenCase> table = {
        {"a  'b c'  d", {"a", "'b c'", "d"}, true},
        {"v 1.0 -2.5", {"v", "1.0", "-2.5"}, true},
        {"f\t1/2/3 4", {"f", "1/2/3", "4"}, true},
        {"a'b'c", {"a", "'b'", "c"}, true},
        {"'it''s'", {"'it'", "'s'"}, true},
        {"\"x 'y' z\"", {"\"x 'y' z\""}, true},
        {"'a\\'b' c", {"'a\\'b'", "c"}, true},
        {"name \"x y", {"name", "\"x y"}, false},
        {"usemtl red\r", {"usemtl", "red"}, true},
        {"a = b", {"a", "=", "b"}, true},
    };
    ExpectTable(table, config);
}

// Brackets split off at top level when asked; nesting is followed up to the cap.
TEST(Tokenizer, BracketGroupsAndDepthCap)
{
    Tokenizer::Configuration config;
    config.AddBrackets('(', ')', 1);
    config.AddBrackets('[', ']', 2);
    config.splitAtBrackets = true;
    const std::vector<TokenCase> table = {
        {"f(a b) c", {"f", "(a b)", "c"}, true},
        {"x[1 (2)]y", {"x", "[1 (2)]", "y"}, true},
        {"(a]b)", {"(a]b)"}, true},
        {"(open", {"(open"}, false},
        {"a)", {"a)"}, true},
    };
    ExpectTable(table, config);

    const std::string deepest = std::string(Tokenizer::maxBracketDepth, '(') + std::string(Tokenizer::maxBracketDepth, ')');
    bool ok = false;
    EXPECT_EQ(TokensOf(deepest, config, &ok), Tokens{deepest});
    EXPECT_TRUE(ok);

    const std::string tooDeep = "(" + deepest + ")";
    EXPECT_EQ(TokensOf(tooDeep, config, &ok).size(), 1u);
    EXPECT_FALSE(ok);
}

// 300 nested brackets overflow nothing: the text just fails to tokenize, in every style.
TEST(Tokenizer, ThreeHundredNestedBracketsFailCleanly)
{
    const std::string line = "k = " + std::string(300, '(') + "x";
    bool ok = true;
    const Tokens tokens = TokensOf(line, Config::FileConfiguration(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(tokens, (Tokens{"k", "=", std::string(300, '(') + "x"}));

    const std::string closed = "k = " + std::string(300, '(') + std::string(300, ')');
    EXPECT_EQ(TokensOf(closed, Config::FileConfiguration(), &ok).size(), 3u);
    EXPECT_FALSE(ok);
}

TEST(Tokenizer, TextIsReadUpToItsLength)
{
    StringList list;
    EXPECT_TRUE(Tokenizer::Tokenize("a = bc", 5, Config::FileConfiguration(), list));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(Str(list[2]), "b");
    // The list is not cleared first.
    EXPECT_TRUE(Tokenizer::Tokenize(StringA("x = y"), Config::FileConfiguration(), list));
    EXPECT_EQ(list.Count(), 6u);
}

TEST(TokenizerItemSet, WordsLongestAndFirstCharacters)
{
    Tokenizer::ItemSet set;
    set.Add("");
    EXPECT_EQ(set.longest, 0u);
    set.Add("= :=  +=");
    EXPECT_EQ(set.longest, 2u);
    EXPECT_TRUE(set.firstChar[static_cast<unsigned char>('=')]);
    EXPECT_TRUE(set.firstChar[static_cast<unsigned char>(':')]);
    EXPECT_TRUE(set.firstChar[static_cast<unsigned char>('+')]);
    EXPECT_FALSE(set.firstChar[static_cast<unsigned char>(' ')]);
    EXPECT_TRUE(set.Contains(":=", 2));
    EXPECT_TRUE(set.Contains("=", 1));
    EXPECT_FALSE(set.Contains(":", 1));
    EXPECT_FALSE(set.Contains("=x", 2));
    EXPECT_TRUE(set.Find("+=", 2, StringA("+=").GetHash()));
    EXPECT_FALSE(set.Find("+=", 2, StringA("+=").GetHash() + 1));

    const Tokenizer::ItemSet copy(set);
    EXPECT_TRUE(copy.Contains(":=", 2));
    EXPECT_EQ(copy.longest, 2u);

    set.Clear();
    EXPECT_EQ(set.longest, 0u);
    EXPECT_FALSE(set.firstChar[static_cast<unsigned char>('=')]);
    EXPECT_FALSE(set.Contains("=", 1));
    EXPECT_TRUE(copy.Contains("=", 1));
}

// Quoted lengths and dequoting in the ini style (double 1, single 2, backslash escape).
TEST(TokenizerDequote, QuotedLengthAndDequotedText)
{
    struct Case {
        const char* token;
        std::uint64_t quotedLength; // 0: not quoted
        const char* dequoted;       // what Dequote stores
    };
    const Case table[] = {
        {"\"\"", 1, ""},
        {"''", 1, ""},
        {"\"abc\"", 4, "abc"},
        {"\"a\\nb\"", 5, "a\\nb"},  // an escape before an ordinary character stays
        {"\"a\\\"b\"", 4, "a\"b"},  // an escaped quote is the quote alone
        {"\"a\\'b\"", 4, "a'b"},    // of any index
        {"\"a\\\\b\"", 4, "a\\b"},  // a doubled escape is one
        {"\"ab\\\"", 3, "ab"},      // an escape at the end yields nothing
        {"\"'\"", 0, "\"'\""},      // an unescaped quote of another index: not quoted
        {"\"a\"b\"", 0, "\"a\"b\""},
        {"'x\"", 0, "'x\""},        // mismatched ends
        {"\"", 0, "\""},
        {"abc", 0, "abc"},
        {"", 0, ""},
    };
    const Tokenizer::Configuration& config = Config::FileConfiguration();
    for (const Case& c : table) {
        SCOPED_TRACE(c.token);
        const StringA token(c.token);
        EXPECT_EQ(Tokenizer::QuotedLength(token, config), c.quotedLength);
        StringA out("previous");
        EXPECT_EQ(Tokenizer::Dequote(token, config, out), c.quotedLength != 0);
        EXPECT_EQ(Str(out), c.dequoted);
        EXPECT_EQ(Str(Tokenizer::Dequote(token, config)), c.dequoted);
        StringA same(c.token);
        Tokenizer::Dequote(same, config, same);
        EXPECT_EQ(Str(same), c.dequoted);
    }
}

TEST(TokenizerDequote, WithoutEscapeCharacter)
{
    Tokenizer::Configuration config;
    config.AddQuote('"', 1);
    EXPECT_EQ(Tokenizer::QuotedLength(StringA("\"a\\b\""), config), 4u);
    EXPECT_EQ(Tokenizer::QuotedLength(StringA("\"a'b\""), config), 4u); // ' is no quote here
}

TEST(TokenizerDequote, DequoteAllReportsWhetherEveryElementWasQuoted)
{
    const Tokenizer::Configuration& config = Config::FileConfiguration();
    StringList list;
    list.Append("\"a b\"");
    list.Append("'c'");
    EXPECT_TRUE(Tokenizer::DequoteAll(list, config));
    EXPECT_EQ(Str(list[0]), "a b");
    EXPECT_EQ(Str(list[1]), "c");

    list.Append("plain");
    list.Append("\"d\"");
    EXPECT_FALSE(Tokenizer::DequoteAll(list, config));
    EXPECT_EQ(Str(list[2]), "plain");
    EXPECT_EQ(Str(list[3]), "d");
}

// Styles are built by copying one and changing it; the copy owns its own operator words.
TEST(Tokenizer, CopiedConfigurationIsIndependent)
{
    Tokenizer::Configuration copy = Config::FileConfiguration();
    copy.operators.Add("==");
    copy.AddSeparators(",");
    EXPECT_EQ(TokensOf("a == b,c", copy), (Tokens{"a", "==", "b", "c"}));
    EXPECT_EQ(TokensOf("a == b,c", Config::FileConfiguration()), (Tokens{"a", "=", "=", "b,c"}));
}
