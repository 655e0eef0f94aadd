// Tests of StringFile: line ends, long lines, comment stripping and collection, writing, failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"
#include "include/except/exception.h"
#include "include/string/string_file.h"
#include "support/strText.h"

namespace {

using TextTest::Str;

// The tests put exact bytes into a temporary folder, let StringFile read them or write its own,
// and compare the lines, comments or bytes that result. For reading, WriteFile makes the input,
// Open starts on it and ReadAll drains it through ReadLine. For writing, the StringFile is closed
// before ReadBack looks at the bytes, since text may still wait in the stream's buffer. Unless a
// test names another file, its cases share "in.txt", and each case overwrites the one before.
class StringFileTest : public FileSystemTest::TempFolderTest {
protected:
    StringW PathOf(const std::string& name) const { return StringW((root / name).string().c_str()); }

    StringW WriteFile(const std::string& content, const std::string& name = "in.txt") const
    {
        // Binary mode keeps CR and LF as given. The unnamed stream closes at the end of this
        // statement, so the bytes are in the file before its path is returned.
        std::ofstream(root / name, std::ios::binary) << content;
        return PathOf(name);
    }

    // A file that can't be opened reads as an empty string, so a comparison with expected text
    // still fails.
    std::string ReadBack(const std::string& name) const
    {
        std::ifstream in(root / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    /// Every line ReadLine returns, with the comments collected for it.
    static std::vector<std::pair<std::string, std::string>> ReadAll(StringFile& file)
    {
        std::vector<std::pair<std::string, std::string>> lines;
        StringA line;
        // The comments are copied right after each ReadLine, because the next call replaces the
        // text collected for this line.
        while (file.ReadLine(line))
            lines.emplace_back(Str(line), Str(file.comments));
        // The failing call at the end must also empty the line, so no text of the last line is
        // left in it.
        EXPECT_EQ(line.length, 0u);
        return lines;
    }

    std::vector<std::string> Lines(const std::string& content, std::uint32_t flags) const
    {
        StringFile file(flags);
        // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value and don't
        // compile in a function that returns one.
        EXPECT_TRUE(file.Open(WriteFile(content)));
        std::vector<std::string> out;
        for (auto& l : ReadAll(file))
            out.push_back(l.first);
        return out;
    }

};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(StringFileTest, LineEnds)
{
    struct Case {
        std::string content;
        Strings plain;      // flags 0
        Strings withEmpty;  // option 0x10
    };
    const std::string longLine(10000, 'L');
    // With blocks of 4096 bytes, 4095 'x' put the CR in the last byte of the first block and the
    // LF in the first byte of the second. The pair must still count as one line end, or an empty
    // line would appear between the two texts.
    const std::string atBoundary(StringFile::bufferSize - 1, 'x'); // its CR LF straddles two blocks
    // CR, LF and CR LF each end one line, so "\r\r" encloses an empty line while "\r\n" doesn't. A
    // final line end starts no further line. A zero character ends the text of its line: in
    // "ab\0cd\nef\0" the "cd" is dropped and reading goes on after the line feed.
    const Case cases[] = {
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {"a\r\rb", {"a", "b"}, {"a", "", "b"}},
        {"a\n\r\nb\n", {"a", "b"}, {"a", "", "b"}},
        {"\n\nx\n\n", {"x"}, {"", "", "x", ""}},
        {"last", {"last"}, {"last"}},
        {"", {}, {}},
        {std::string("ab\0cd\nef\0", 9), {"ab", "ef"}, {"ab", "ef"}},
        {longLine + "\n" + longLine, {longLine, longLine}, {longLine, longLine}},
        {atBoundary + "\r\ny", {atBoundary, "y"}, {atBoundary, "y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lines(c.content, 0), c.plain) << c.content.substr(0, 20);
        EXPECT_EQ(Lines(c.content, StringFile::returnEmptyLines), c.withEmpty) << c.content.substr(0, 20);
    }
}

TEST_F(StringFileTest, LineNumberCountsLineEndsOnly)
{
    StringFile file(WriteFile("a\r\nb\n\nc"));
    EXPECT_TRUE(file.IsOpen() && file.IsReadable() && !file.IsWritable());
    StringA line;
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_EQ(file.lineNumber, 1u);
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_EQ(file.lineNumber, 2u);
    ASSERT_TRUE(file.ReadLine(line)); // the empty line is skipped
    EXPECT_EQ(Str(line), "c");
    // Skipped lines count too: the ends after "a", after "b" and of the empty line make 3, while
    // "c" has no line end and adds nothing.
    EXPECT_EQ(file.lineNumber, 3u);
    // Asked twice, because the end of the file must stay the end on later calls.
    EXPECT_FALSE(file.ReadLine(line));
    EXPECT_FALSE(file.ReadLine(line));

    // Reopening starts the count over.
    ASSERT_TRUE(file.Open(PathOf("in.txt")));
    EXPECT_EQ(file.lineNumber, 0u);
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_EQ(Str(line), "a");
}

TEST_F(StringFileTest, CommentsAsTheConfigurationReaderUsesThem)
{
    using Read = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string content;
        Read expected; // returned lines with their collected comment text
    };
    // Each collected piece gets one blank in front, so "// note" gives two blanks before "note",
    // its own and the added one. Of two markers the first one rules: a block start after "//"
    // opens nothing, and "//" inside a block is plain comment text.
    const Case cases[] = {
        {"x = 1 // note", {{"x = 1 ", "  note"}}},
        {"  ; all", {{"  ", "  all"}}},
        {"a /* b */ c", {{"a  c", "  b "}}},
        {"a // x /* y", {{"a ", "  x /* y"}}},
        {"a /* x // y */ b", {{"a  b", "  x // y "}}},
        {"x ; y", {{"x ; y", ""}}},
        {"\t; tab\nv", {{"\t", "  tab"}, {"v", ""}}},
        // A line emptied by stripping is skipped; its comment stays with the next returned line.
        {"// only\nz", {{"z", "  only"}}},
        // A block over three lines: text before the start, the middle skipped, text after the end.
        {"k /* one\ntwo\nthree */ v", {{"k ", "  one"}, {" v", " two three "}}},
        {"/* a */ /* b */x", {{" x", "  a   b "}}},
        {"/* a */ ; rest", {{" ", "  a   rest"}}},
        {"p /* open", {{"p ", "  open"}}},
    };
    for (const auto& c : cases) {
        // 0x27 leaves out 0x10, so a line with nothing left after stripping isn't returned. A line
        // with blanks left isn't empty and is returned.
        StringFile file(0x27);
        file.hashComment = ";";
        ASSERT_TRUE(file.Open(WriteFile(c.content)));
        EXPECT_EQ(ReadAll(file), c.expected) << c.content;
    }
}

TEST_F(StringFileTest, DefaultMarkersAndSwitchedOffKinds)
{
    struct Case {
        std::uint32_t flags;
        const char* lineMarker;
        std::string content;
        Strings expected;
    };
    // The bits 0x01, 0x02 and 0x04 switch on the line, hash and block kinds separately, and a kind
    // that is off leaves its marker in the text. With 0x02 the emptied line "# x" disappears;
    // adding 0x10 returns it as an empty line.
    const Case cases[] = {
        {0x27, "//", "  # all\nx # y", {"  ", "x # y"}},
        {0x00, "//", "a // b /* c */", {"a // b /* c */"}},
        {0x01, "//", "a // b", {"a "}},
        {0x01, "", "a // b", {"a // b"}},          // an empty marker switches its kind off
        {0x04, "//", "a /* b */ c // d", {"a  c // d"}},
        {0x02, "//", "# x\ny", {"y"}},
        {0x12, "//", "# x\ny", {"", "y"}},
    };
    for (const auto& c : cases) {
        StringFile file(c.flags);
        // Set before Open and for every case, so the empty marker of one case can't reach another.
        file.lineComment = c.lineMarker;
        ASSERT_TRUE(file.Open(WriteFile(c.content)));
        Strings lines;
        for (auto& l : ReadAll(file))
            lines.push_back(l.first);
        EXPECT_EQ(lines, c.expected) << c.content;
    }
}

TEST_F(StringFileTest, BlockCommentStateStartsOverWithOpen)
{
    StringFile file(StringFile::stripBlockComments);
    ASSERT_TRUE(file.Open(WriteFile("a /* never closed\nb")));
    // Only "a " comes back: "b" lies in the open block and leaves an empty line, which is skipped.
    // The file thus ends inside a comment, and a state kept over the next Open would swallow "c".
    EXPECT_EQ(ReadAll(file).size(), 1u);
    ASSERT_TRUE(file.Open(WriteFile("c\n", "other.txt")));
    StringA line;
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_EQ(Str(line), "c");
}

TEST_F(StringFileTest, WritesTextAndNumbers)
{
    {
        StringFile file;
        ASSERT_TRUE(file.Create(PathOf("out.txt")));
        EXPECT_TRUE(file.IsWritable() && !file.IsReadable());
        // The largest 64-bit unsigned value shows that no digits are lost and no sign appears.
        file << "abc" << 'd' << std::uint64_t{18446744073709551615ull} << ' ' << 1.5f << ' ' << 2.25;
        file << StringA("!");
        // One times two bytes are written, so the 'z' stays out.
        file.Write("xyz", 1, 2);
        EXPECT_NO_THROW(file.Write("ignored", 0, 3)); // zero-sized items: nothing to write, no fault
        EXPECT_NO_THROW(file.Write("ignored", 3, 0));
        StringA line;
        EXPECT_FALSE(file.ReadLine(line)); // not open for reading
    }
    // The expected numbers are formed by StringA itself, so the test asks for the same text as
    // StringA gives, not for a certain count of decimals.
    EXPECT_EQ(ReadBack("out.txt"), "abcd18446744073709551615 " + Str(StringA(1.5f)) + " " + Str(StringA(2.25)) + "!xy");
}

TEST_F(StringFileTest, ClosedOrReadOnlyFilesIgnoreWrites)
{
    StringFile never;
    EXPECT_NO_THROW(never << "text" << 'c' << std::uint64_t{1} << 1.0f << 2.0);
    EXPECT_NO_THROW(never.Write("x", 1, 1));
    StringA line;
    EXPECT_FALSE(never.ReadLine(line));

    StringFile reader(WriteFile("keep"));
    reader << "more";
    // Closed first, so that anything wrongly buffered would have reached the file before it is
    // read back.
    reader.Close();
    EXPECT_EQ(ReadBack("in.txt"), "keep");

    StringFile missing;
    EXPECT_FALSE(missing.Open(PathOf("missing.txt")));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.ReadLine(line));
    // Create doesn't make missing folders; after its failure the object takes writes as silently
    // as one never opened.
    EXPECT_FALSE(missing.Create(PathOf("no/such/folder.txt")));
    EXPECT_NO_THROW(missing << "x");
}

TEST_F(StringFileTest, WriteFailuresThrowWithTheirTexts)
{
    // On Linux this device opens normally but answers every write with "no space left", which
    // makes the failure repeatable.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // 3 * 4096 = 12288 bytes, the number in the message below. Write names the byte count in its
    // message, the stream operator the whole text.
    const std::string block(3 * StringFile::bufferSize, 'w'); // larger than the stream's buffer
    {
        StringFile file;
        ASSERT_TRUE(file.Create(StringW("/dev/full")));
        try {
            file.Write(block.data(), 1, block.size());
            FAIL() << "no exception";
        } catch (const Except::IO::DriveAccess::DataWriteFault& e) {
            EXPECT_STREQ(e.Message(), "StringFile: Unable to write 12288 byte(s) to file");
        }
    }
    {
        StringFile file;
        ASSERT_TRUE(file.Create(StringW("/dev/full")));
        try {
            file << block.c_str();
            FAIL() << "no exception";
        } catch (const Except::IO::DriveAccess::DataWriteFault& e) {
            EXPECT_EQ(std::string(e.Message()), "StringFile::operator <<: Unable to write string '" + block + "' to file");
        }
    }
    {
        // A small text sits in the stream's buffer: the loss shows when the file is closed.
        StringFile file;
        ASSERT_TRUE(file.Create(StringW("/dev/full")));
        EXPECT_NO_THROW(file << "short");
        // Close reports the loss and still leaves the object closed, as the next check shows.
        EXPECT_THROW(file.Close(), Except::IO::DriveAccess::DataWriteFault);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(StringFileTest, ReadErrorIsReportedNotTakenForTheEnd)
{
    StringFile file;
    EXPECT_FALSE(file.Open(StringW(root.string().c_str()))); // a folder is no file
    // The process's own memory reads as an I/O error at address 0: a file whose read fails.
    if (!file.Open(StringW("/proc/self/mem")))
        GTEST_SKIP() << "no file here whose read fails";
    StringA line;
    try {
        file.ReadLine(line);
        FAIL() << "no exception";
    } catch (const Except::IO::DriveAccess::DataReadFault& e) {
        // Only the fixed start of the message is searched for, so further text around it doesn't
        // matter.
        EXPECT_NE(std::string(e.Message()).find("StringFile: Unable to read from file"), std::string::npos);
    }
}

TEST_F(StringFileTest, PathWithZeroCharacterIsRefusedNotCut)
{
    WriteFile("secret", "victim");
    StringW withZero = PathOf("victim"); // "victim" followed by a zero character
    withZero.Append(u"x");
    // The appended 'x' makes room for one more character, then becomes zero, so the length still
    // counts it. A system call that stops at the first zero would see just "victim", an existing
    // file, and Create would empty it.
    withZero.data[withZero.length - 1] = 0;
    StringFile reader(0);
    EXPECT_FALSE(reader.Open(withZero));
    StringFile writer(0);
    EXPECT_FALSE(writer.Create(withZero));
    EXPECT_EQ(ReadBack("victim"), "secret"); // not truncated through the shortened name
}
