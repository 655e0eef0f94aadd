// Display names: the name formula, word normalisation, the word files and the shipped lists.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "include/filesystem/path.h"
#include "shared/niceName/niceName.h"
#include "shared/uniqueID/uniqueID.h"
#include "support/temp_folder.h"

namespace {

using FileSystemTest::W;
using FileSystemTest::WriteFile;
namespace fs = std::filesystem;

std::string S(const StringA& s)
{
    return std::string(s.c_str(), s.Length());
}

std::uint64_t Value(std::uint32_t low, std::uint8_t letterBits, std::uint32_t top24)
{
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(letterBits) << 32) |
           (static_cast<std::uint64_t>(top24 & 0xFFFFFF) << 40);
}

// Word files of their own in a temporary folder; the lists start empty for each test.
class NiceNameTest : public FileSystemTest::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        NiceName::ClearForTest();
    }
    void TearDown() override
    {
        NiceName::ClearForTest();
        TempFolderTest::TearDown();
    }
    void Words(const std::string& nouns, const std::string& adjectives = "bold\n")
    {
        fs::create_directories(root / "resources/nice");
        WriteFile(root / "resources/nice/nouns.txt", nouns);
        WriteFile(root / "resources/nice/adjectives.txt", adjectives);
    }
    void Load() { NiceName::Load(At() + u"/"); }
};

TEST_F(NiceNameTest, ExampleName)
{
    Words("Falcon\nRaven\nHeron\n");
    Load();
    EXPECT_EQ(S(NiceName::Generate(Value(4, 28, 1207))), "Raven C7");
}

TEST_F(NiceNameTest, LetterAndNumberParts)
{
    Words("Falcon\nRaven\nHeron\n");
    Load();
    struct Case {
        std::uint64_t value;
        const char* name;
    };
    const Case cases[] = {
        {Value(0, 0, 0), "Falcon A0"},              // no leading zero: A0, never A00
        {Value(2, 25, 99), "Heron Z99"},
        {Value(3, 26, 100), "Falcon A0"},           // 3 mod 3, 26 mod 26, 100 mod 100
        {Value(0xFFFFFFFFu, 0xFF, 0xFFFFFF), "Falcon V15"}, // 2^32-1 mod 3 = 0, 255 mod 26 = 21, 16777215 mod 100 = 15
        {Value(1, 2, 1009), "Raven C9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(NiceName::Generate(c.value)), c.name) << std::hex << c.value;
}

TEST_F(NiceNameTest, CaseNormalisation)
{
    struct Case {
        const char* line;
        const char* word;
    };
    const Case cases[] = {
        {"falcon", "Falcon"}, {"FALCON", "Falcon"}, {"fALCON", "Falcon"}, {"sea-lion", "Sea-lion"},
        {"SEA-LION", "Sea-lion"}, {"x", "X"}, {"3rd", "3rd"}, {"\xE9LAN", "\xE9lan"},
    };
    for (const Case& c : cases) {
        NiceName::ClearForTest();
        Words(std::string(c.line) + "\n");
        Load();
        EXPECT_EQ(S(NiceName::Generate(0)), std::string(c.word) + " A0") << c.line;
    }
}

TEST_F(NiceNameTest, LineEndsEmptyLinesAndNoCommentMarkers)
{
    // CR, LF and CR LF end lines; empty lines are skipped; a last line without an end counts;
    // comment markers are ordinary text.
    Words("alpha\r\n\r\nbeta\rgamma\n\n// delta\n#epsilon", "one\ntwo\n\nthree");
    Load();
    EXPECT_EQ(NiceName::NounCount(), 5u);
    EXPECT_EQ(NiceName::AdjectiveCount(), 3u);
    const char* expected[] = {"Alpha", "Beta", "Gamma", "// delta", "#epsilon"};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(S(NiceName::Generate(i)), std::string(expected[i]) + " A0");
}

TEST_F(NiceNameTest, OrderOfTheFileDecidesTheName)
{
    Words("falcon\nraven\nheron\n");
    Load();
    const std::string first = S(NiceName::Generate(Value(1, 0, 0)));
    EXPECT_EQ(first, S(NiceName::Generate(Value(1, 0, 0)))); // stable
    NiceName::ClearForTest();
    Words("heron\nfalcon\nraven\n");
    Load();
    EXPECT_NE(S(NiceName::Generate(Value(1, 0, 0))), first);
}

TEST_F(NiceNameTest, SecondLoadAppendsAgain)
{
    Words("falcon\nraven\n");
    Load();
    Load();
    EXPECT_EQ(NiceName::NounCount(), 4u);
    EXPECT_EQ(S(NiceName::Generate(2)), "Falcon A0");
}

TEST_F(NiceNameTest, NoNounsGivesLetterAndNumberOnly)
{
    Words("\n\n");
    Load();
    EXPECT_EQ(NiceName::NounCount(), 0u);
    EXPECT_EQ(S(NiceName::Generate(Value(7, 2, 42))), "C42");
}

TEST_F(NiceNameTest, IdNameFromItsFirstEightBytesLittleEndian)
{
    Words("Falcon\nRaven\nHeron\n");
    Load();
    TUniqueID id;
    const unsigned char head[8] = {4, 0, 0, 0, 28, 0xB7, 0x04, 0x00}; // low 4, letter 28, top 1207
    for (int i = 0; i < 8; ++i)
        id.bytes[i] = head[i];
    for (int i = 8; i < 16; ++i)
        id.bytes[i] = 0xEE; // not part of the name
    EXPECT_EQ(S(id.ToNiceName()), "Raven C7");
}

using NiceNameDeathTest = NiceNameTest;

TEST_F(NiceNameDeathTest, MissingFilesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No noun file: the report names the file and the working directory.
    EXPECT_DEATH(Load(), "resources/nice/nouns.txt.*GetWorkingDirectory\\(\\)='/");
    fs::create_directories(root / "resources/nice");
    WriteFile(root / "resources/nice/nouns.txt", "falcon\n");
    // The adjective file is required although no name uses it.
    EXPECT_DEATH(Load(), "resources/nice/adjectives.txt.*evaluates to false");
}

// The lists the programs ship, as the build lays them out in its folder (QV_RUN_TREE_DIR, named
// when the suite is built, so it is found wherever the suite runs).
TEST(NiceNameShippedLists, LoadFromTheRunTree)
{
    const fs::path tree = QV_RUN_TREE_DIR;
    ASSERT_TRUE(fs::exists(tree / "client/resources/nice/nouns.txt")) << "no run tree in " << tree;
    EXPECT_TRUE(fs::is_directory(tree / "server/config"));
    NiceName::ClearForTest();
    NiceName::Load(W((tree / "client").string()) + u"/");
    EXPECT_GE(NiceName::NounCount(), 200u);
    EXPECT_GE(NiceName::AdjectiveCount(), 200u);
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < NiceName::NounCount(); ++i) {
        const std::string name = S(NiceName::Generate(i));
        ASSERT_GT(name.size(), 4u);
        EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z') << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), NiceName::NounCount()); // no word twice
    NiceName::ClearForTest();
}

} // namespace
