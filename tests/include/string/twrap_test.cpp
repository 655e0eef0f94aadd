// Help-text wrapping: line lengths, forced breaks, cuts inside words and the bytes that count as
// word characters, byte for byte.
#include "include/string/twrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tests hand a text to twrap and compare every returned line exactly, blanks included. Wrapped
// copies the lines by their stored length, so a zero character inside a line would show up as a
// difference, and Times builds the long inputs.
std::vector<std::string> Wrapped(const std::string& text)
{
    const auto lines = twrap(text.c_str());
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < lines.Count(); ++i)
        out.emplace_back(lines[i].c_str(), lines[i].Length());
    return out;
}

std::string Times(const std::string& piece, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += piece;
    return s;
}

TEST(TWrap, EdgeCases)
{
    const std::string x = "x";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    };
    // A word too long for its line is cut after 79 characters: 300 becomes 3 * 79 + 63. After a
    // break at a blank a line can hold 80, as "a " before 80 'x' shows. A line feed or CR breaks
    // the line and turns into a blank that leads the next one; after the wrap of the 75 characters
    // of "abcd " it leaves only the blank. Bytes from 128 are cut like letters.
    const Case cases[] = {
        {"empty", "", {}},
        {"blanks only", "   \t ", {}},
        {"leading blank", " lead", {"lead"}},
        {"line feed", "abc\ndef", {"abc", " def"}},
        {"two line feeds", "abc\n\ndef", {"abc", " ", " def"}},
        {"CR LF", "abc\r\ndef", {"abc", " ", " def"}},
        {"final line feed", "abc\n", {"abc "}},
        {"100 x", Times(x, 100), {Times(x, 79), Times(x, 21)}},
        {"300 x", Times(x, 300), {Times(x, 79), Times(x, 79), Times(x, 79), Times(x, 63)}},
        {"a and 80 x", "a " + Times(x, 80), {"a ", Times(x, 80)}},
        {"a and 81 x", "a " + Times(x, 81), {"a ", Times(x, 80), "x"}},
        {"79 x and y", Times(x, 79) + " y", {Times(x, 79), "y"}},
        {"80 x and y", Times(x, 80) + " y", {Times(x, 79), "x y"}},
        {"100 'a '", Times("a ", 100), {Times("a ", 39), Times("a ", 39), Times("a ", 22)}},
        {"line feed inside the column break", Times("abcd ", 15) + "abc\nhello world",
         {Times("abcd ", 15), "abc hello world"}},
        {"bytes from 128", Times("\xE9", 100), {Times("\xE9", 79), Times("\xE9", 21)}},
        {"tab inside", "a\tb", {"a b"}},
        {"leading line feed", "\nabc", {"a", "bc"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wrapped(c.text), c.lines) << c.what;
}

TEST(TWrap, EveryCallHasItsOwnLines)
{
    const auto first = twrap("one two");
    const auto second = twrap(Times("y", 100).c_str());
    ASSERT_EQ(first.Count(), 1u);
    // The first result is read only after the second call, which would have changed it if both
    // kept their lines in one place.
    EXPECT_EQ(std::string(first[0].c_str()), "one two");
    EXPECT_EQ(second.Count(), 2u);
}

} // namespace
