// editor_test.cpp - the prompt line, the keys that edit it, the history and the key decoder,
// with a recording screen of a chosen width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helmdesk/editor.h"
#include "helmdesk/keys.h"
#include "tests/helmdesk/fakes.h"

namespace {

using namespace Helmdesk;
using HelmdeskTest::RecordingScreen;

// The alphabet repeats every 26 letters, so a wrong cut shows as wrong letters and not only as a
// wrong length: 28 letters from 'a' end in "zab".
std::string Letters(std::size_t n, char first)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(first + static_cast<char>(i % 26));
    return s;
}

struct PromptCase {
    std::size_t pathLength;
    unsigned width;
    std::size_t inputLength;
    std::size_t pathShown;  ///< the path's last characters on the line
    std::size_t inputShown; ///< the input's last characters on the line
};

// Each row draws a lower-case path and an upper-case input, so the two cannot be confused in the
// result. The shortening concerns only the drawn line; InputLine must still return the input in
// full.
class DrawPromptTable : public ::testing::TestWithParam<PromptCase> {};

TEST_P(DrawPromptTable, ShowsThePathTailAndAsMuchInputAsFits)
{
    const PromptCase& c = GetParam();
    RecordingScreen screen(c.width);
    LineEditor editor(screen, {}, {});
    const std::string path = Letters(c.pathLength, 'a');
    const std::string input = Letters(c.inputLength, 'A');
    editor.SetPromptPath(path);
    editor.SetInputLine(input);
    EXPECT_EQ(editor.PromptLine(), path.substr(path.size() - c.pathShown) + ">" + input.substr(input.size() - c.inputShown));
    EXPECT_EQ(editor.InputLine(), input);
}

// The path shows at most its last 30 characters, ">" takes one column, and the input gets the
// rest. Width 20 with a path of 5 leaves 20 - 5 - 1 = 14. With 30 path characters and width 31
// nothing is left, so no input is shown. If the width is smaller than the path part itself, as
// with 20 against 31, the line is drawn as if the width were unknown.
INSTANTIATE_TEST_SUITE_P(Lines, DrawPromptTable,
                         ::testing::Values(PromptCase{5, 0, 10, 5, 10},     // width unknown: everything
                                           PromptCase{40, 0, 3, 30, 3},     // a long path: its last 30
                                           PromptCase{40, 20, 5, 30, 5},    // narrower than the path part
                                           PromptCase{5, 79, 10, 5, 10},    // wide
                                           PromptCase{5, 20, 30, 5, 14},    // the input scrolls left
                                           PromptCase{0, 10, 9, 0, 9},      // fits exactly
                                           PromptCase{0, 10, 10, 0, 9},     // one too many
                                           PromptCase{30, 31, 4, 30, 0},    // no room after the path
                                           PromptCase{31, 31, 4, 30, 0}));

// The callbacks only record: entered lines go to a list, completion requests to a counter. Nothing
// answers a completion, so the input stays as typed.
class EditorKeys : public ::testing::Test {
protected:
    EditorKeys()
        : editor(screen, [this](const std::string& line) { executed.push_back(line); }, [this] { ++completions; })
    {
        editor.SetPromptPath("w");
        // Setting the path draws the prompt. That output is thrown away so that each test sees
        // only what its own keys write.
        screen.Take();
    }
    // Passes the characters on as finished key codes. The KeyDecoder is not involved, so escape
    // sequences have no meaning here.
    void Type(const std::string& keys)
    {
        for (char c : keys)
            editor.HandleKey(static_cast<std::uint8_t>(c));
    }

    RecordingScreen screen{79};
    LineEditor editor;
    std::vector<std::string> executed;
    int completions = 0;
};

// While the line fits, a key costs only its own output. The erasure steps back, writes a blank
// over the character and steps back again.
TEST_F(EditorKeys, TypingWritesOnlyTheCharacterAndBackspaceOnlyItsErasure)
{
    Type("ab");
    EXPECT_EQ(screen.Take(), "ab");
    Type("\b");
    EXPECT_EQ(screen.Take(), "\b \b");
    EXPECT_EQ(editor.InputLine(), "a");
    EXPECT_EQ(editor.PromptLine(), "w>a");
}

// A tab covers a varying number of columns, so stepping back by one would not erase it. The old
// line "w>a" plus tab is overwritten by three blanks and the same tab, which covers the same
// columns, and then drawn anew.
TEST_F(EditorKeys, BackspaceAfterATabRedrawsTheWholeLine)
{
    editor.SetInputLine("a\t");
    screen.Take();
    Type("\b");
    EXPECT_EQ(screen.Take(), "\r   \t\rw>a");
    EXPECT_EQ(editor.InputLine(), "a");
}

TEST_F(EditorKeys, BackspaceOnAnEmptyLineRedrawsThePrompt)
{
    Type("\b");
    EXPECT_EQ(screen.Take(), "\r  \rw>");
}

// Without a width the editor cannot tell whether the line still fits, so it takes the full redraw
// each time. The blanks match the old line: two for "w>", then three for "w>a".
TEST_F(EditorKeys, WithoutAWidthEveryKeyRedraws)
{
    screen.width = 0;
    Type("a");
    EXPECT_EQ(screen.Take(), "\r  \rw>a");
    Type("\b");
    EXPECT_EQ(screen.Take(), "\r   \rw>");
}

// Carriage return and line feed both count as Enter. The second one meets an empty line, which is
// handed over as well and not skipped.
TEST_F(EditorKeys, EnterHandsTheLineOverAndEmptiesIt)
{
    Type("ls /\r");
    Type("\n");
    EXPECT_EQ(executed, (std::vector<std::string>{"ls /", ""}));
    EXPECT_EQ(editor.InputLine(), "");
}

TEST_F(EditorKeys, TabAsksForACompletionAndRedraws)
{
    Type("se\t");
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(screen.Take(), "se\r    \rw>se");
}

// Codes 27 and 127 do nothing at this level; the decoder deals with escape sequences and turns 127
// into 8 beforehand. Of the codes above 127 the editor takes those of the alphabet, such as 0xE4,
// and drops the rest.
TEST_F(EditorKeys, KeysOutsideTheAlphabetAreIgnored)
{
    for (std::uint8_t code : {3, 27, 0, 1, 127, 0x80, 0xE9, 0xFF})
        editor.HandleKey(code);
    EXPECT_EQ(editor.InputLine(), "");
    editor.HandleKey(0xE4);
    EXPECT_EQ(editor.InputLine(), "\xE4");
}

// The surplus five characters are dropped one by one, and the line already typed stays as it is.
TEST_F(EditorKeys, StopsTakingCharactersAtTheNetworkLimit)
{
    Type(std::string(LineEditor::maxInput + 5, 'x'));
    EXPECT_EQ(editor.InputLine().size(), LineEditor::maxInput);
}

// Four blanks erase "w>ab", the text takes its own line, and prompt and input are drawn again
// below it.
TEST_F(EditorKeys, PrintAbovePromptKeepsTheHalfTypedLine)
{
    Type("ab");
    screen.Take();
    editor.PrintAbovePrompt("hello");
    EXPECT_EQ(screen.Take(), "\r    \rhello\nw>ab");
    EXPECT_EQ(editor.InputLine(), "ab");
}

// The result tells the caller whether the path changed.
TEST_F(EditorKeys, AnUnchangedPathDoesNotRedraw)
{
    EXPECT_FALSE(editor.SetPromptPath("w"));
    EXPECT_EQ(screen.Take(), "");
    EXPECT_TRUE(editor.SetPromptPath("x"));
    EXPECT_EQ(screen.Take(), "\r  \rx>");
}

// Recording "a" again removes its older entry and adds it at the end, so a, b, a becomes b, a.
// Going down from the newest entry empties the input. After that the position is past the end, and
// a further step down must leave newly typed text alone.
TEST_F(EditorKeys, HistoryKeepsOneOfEachLineNewestLast)
{
    for (const char* line : {"a", "b", "a"})
        editor.RecordInHistory(line);
    EXPECT_EQ(editor.History(), (std::vector<std::string>{"b", "a"}));
    editor.HistoryUp();
    EXPECT_EQ(editor.InputLine(), "a");
    editor.HistoryUp();
    EXPECT_EQ(editor.InputLine(), "b");
    editor.HistoryUp(); // the oldest stays
    EXPECT_EQ(editor.InputLine(), "b");
    editor.HistoryDown();
    EXPECT_EQ(editor.InputLine(), "a");
    editor.HistoryDown();
    EXPECT_EQ(editor.InputLine(), "");
    editor.SetInputLine("typed");
    editor.HistoryDown(); // past the newest: nothing more
    EXPECT_EQ(editor.InputLine(), "typed");
}

TEST_F(EditorKeys, ArrowsDoNothingWithoutHistory)
{
    editor.HistoryUp();
    editor.HistoryDown();
    EXPECT_EQ(screen.Take(), "");
}

// Bytes fed one at a time and the keys expected from them. A byte that yields no key of its own
// has no entry in the list.
struct DecodeCase {
    std::string bytes;
    std::vector<Key> keys;
    std::vector<std::size_t> pausesAfter = {}; ///< the input pauses after these many bytes
};

class KeyDecoderTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTable, TurnsBytesIntoKeys)
{
    KeyDecoder decoder;
    std::vector<Key> keys;
    const std::vector<std::size_t>& pauses = GetParam().pausesAfter;
    std::size_t fed = 0;
    for (char c : GetParam().bytes) {
        const Key k = decoder.Feed(static_cast<std::uint8_t>(c));
        if (k.kind != Key::None)
            keys.push_back(k);
        // The count is raised before the comparison, so a pause "after 1" falls between the first
        // and the second byte.
        if (std::find(pauses.begin(), pauses.end(), ++fed) != pauses.end())
            decoder.Pause();
    }
    EXPECT_EQ(keys, GetParam().keys);
}

// Short forms for the table below: the arrows carry no code, the others carry the byte that
// LineEditor::HandleKey takes.
const Key up{Key::Up, 0}, down{Key::Down, 0};
Key Code(std::uint8_t c)
{
    return {Key::Code, c};
}

// A pause settles what a lone Escape means: ESC, "l" without one would be swallowed as Alt and a
// key, but with a pause after byte 1 both "l" and "s" count. Inside a sequence such as ESC [ A it
// has no effect. UTF-8 letters of the alphabet become one byte, C3 A4 giving E4. A byte that
// breaks a sequence is read afresh, so C3 "z" still gives "z". The split literals keep a following
// "a" or "b" from being read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Bytes, KeyDecoderTable,
    ::testing::Values(DecodeCase{"\x1b[A\x1bOA", {up, up}}, DecodeCase{"\x1b[B\x1bOB", {down, down}},
                      DecodeCase{"\x1b[C\x1b[D\x1b[3~\x1b[1;5Ax", {Code('x')}},  // other sequences swallowed whole
                      DecodeCase{"\x1bOPa", {Code('a')}},
                      DecodeCase{"\x1b" "ab", {Code('b')}},                     // ESC and one byte: Alt and a key
                      DecodeCase{"\x1b" "ls", {Code('l'), Code('s')}, {1}},     // a lone Escape, then a pause
                      DecodeCase{"a\x1b\x1b" "b", {Code('a'), Code('b')}, {2, 3}},
                      DecodeCase{"\x1b[A", {up}, {2}},                           // a pause inside a sequence changes nothing
                      DecodeCase{"\x7f\x08", {Code(8), Code(8)}}, DecodeCase{"\r\n\t", {Code(13), Code(10), Code(9)}},
                      DecodeCase{"\xC3\xA4\xC3\x9F\xC3\x84", {Code(0xE4), Code(0xDF), Code(0xC4)}},
                      DecodeCase{"\xC3\xA9z", {Code('z')}},             // a letter outside the alphabet
                      DecodeCase{"\xE2\x82\xACz", {Code('z')}},         // three bytes, swallowed whole
                      DecodeCase{"\xF0\x9F\x98\x80z", {Code('z')}},
                      DecodeCase{"\x80\xBFz", {Code('z')}},             // stray continuation bytes
                      DecodeCase{"\xC3z", {Code('z')}}));               // a broken sequence

} // namespace
