// path_test.cpp - path text functions, path tests and the UTF-8 form of paths at the system.
#include <gtest/gtest.h>

#include "include/filesystem/filesystem.h"
#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace FileSystemTest;

struct TextCase {
    const char* function; ///< which function is asked
    const char16_t* input;
    const char16_t* expected;
};

// Maps the table's key to a call. Any key not compared here, "trim" included, ends at
// TrimFileExtension, so a further function needs its own branch above the last return.
StringW Apply(const char* function, const StringW& in)
{
    const std::string f = function;
    if (f == "name")
        return FileSystem::ExtractFileName(in);
    if (f == "dir")
        return FileSystem::ExtractFileDir(in);
    if (f == "bare")
        return FileSystem::ExtractFileNameWithoutExtension(in);
    return FileSystem::TrimFileExtension(in);
}

TEST(PathText, Table)
{
    // The extension starts at the last dot of the final name: b.tar.gz loses only ".gz", and the
    // dot in a.b/c belongs to a folder and stays. A bare name has the folder ".", while empty text
    // has none.
    const TextCase cases[] = {
        {"name", u"a/b\\c.txt", u"c.txt"},
        {"name", u"c.txt", u"c.txt"},
        {"name", u"a/", u""},
        {"name", u"", u""},
        {"dir", u"a\\b", u"a"},
        {"dir", u"a/b\\c", u"a/b"},
        {"dir", u"b", u"."},
        {"dir", u"", u""},
        {"dir", u"/a", u"/"},  // the folder of a name in the root is the root
        {"dir", u"/", u""},    // nothing holds the root
        {"bare", u"dir.x/file", u"file"},
        {"bare", u"a/b.tar.gz", u"b.tar"},
        {"bare", u"a\\b.c", u"b"},
        {"bare", u"plain", u"plain"},
        {"trim", u"a.b/c", u"a.b/c"},
        {"trim", u"a.b\\c", u"a.b\\c"},
        {"trim", u"a/c.txt", u"a/c"},
        {"trim", u"c", u"c"},
    };
    for (const auto& c : cases) {
        const StringW got = Apply(c.function, StringW(c.input));
        EXPECT_TRUE(got == c.expected) << c.function << "('" << N(StringW(c.input)) << "') gave '"
                                       << N(got) << "', expected '" << N(StringW(c.expected)) << "'";
    }
}

TEST(PathText, JoinPathPiecesJoinsTheFirstPiecesWithSlash)
{
    Array<StringW> pieces;
    // The pieces are "", "a", "" and "b". The empty one in front stands for the leading slash and
    // the doubled slash gives another, but the trailing slash adds none. Joining two pieces
    // therefore gives "/a", and joining all four "/a//b".
    StringW::Explode(u'/', u"/a//b/", pieces);
    ASSERT_EQ(pieces.Count(), 4u);
    EXPECT_TRUE(FileSystem::JoinPathPieces(pieces, 0) == u"");
    EXPECT_TRUE(FileSystem::JoinPathPieces(pieces, 1) == u"");
    EXPECT_TRUE(FileSystem::JoinPathPieces(pieces, 2) == u"/a");
    EXPECT_TRUE(FileSystem::JoinPathPieces(pieces, 4) == u"/a//b");
}

TEST(PathText, WorkingDirectoryIsAbsolute)
{
    const StringW cwd = FileSystem::GetWorkingDirectory();
    // Fatal, because the next line reads the first character.
    ASSERT_TRUE(cwd.IsNotEmpty());
    EXPECT_EQ(cwd[0], u'/');
    EXPECT_TRUE(FileSystem::IsFolder(cwd));
}

class PathTests : public TempFolderTest {};

TEST_F(PathTests, KindOfFileFolderAndMissingPath)
{
    WriteFile(root / "f.txt", "x");
    fs::create_directory(root / "d");
    EXPECT_TRUE(FileSystem::IsFile(At("f.txt")));
    EXPECT_FALSE(FileSystem::IsFolder(At("f.txt")));
    EXPECT_TRUE(FileSystem::IsFolder(At("d")));
    EXPECT_FALSE(FileSystem::IsFile(At("d")));
    EXPECT_TRUE(FileSystem::Exists(At("d")));
    EXPECT_FALSE(FileSystem::Exists(At("missing")));
    EXPECT_FALSE(FileSystem::IsFile(StringW()));
    // '\' separates as '/' does.
    EXPECT_TRUE(FileSystem::IsFolder(W(root.string() + "\\d")));
    EXPECT_TRUE(FileSystem::IsFile(W(root.string() + "\\f.txt")));
}

TEST_F(PathTests, WideNamesBecomeUtf8AtTheSystem)
{
    // U+00E9 and U+1F600 (a surrogate pair) name a file through the wide path.
    const StringW name = At() + u"/caf\u00e9\U0001F600";
    ASSERT_TRUE(FileSystem::CreateDirectory(name) != nullptr);
    // U+00E9 becomes the two bytes C3 A9. The surrogate pair must be joined into one four-byte
    // sequence, not encoded as two halves.
    EXPECT_TRUE(fs::is_directory(root / "caf\xC3\xA9\xF0\x9F\x98\x80"));
}

TEST_F(PathTests, APathWithAZeroCharacterNamesNothing)
{
    // Handed on as it is, the system would stop reading at the zero and act on "victim".
    WriteFile(root / "victim", "keep");
    fs::create_directory(root / "box");
    // The explicit length is needed: read as a zero-terminated literal, the text would be empty
    // and the paths below would contain no zero.
    const StringW zero(u"\0", 1);
    const StringW victim = At("victim") + zero + u".tmp";
    EXPECT_FALSE(FileSystem::Exists(victim));
    EXPECT_FALSE(FileSystem::IsFile(victim));
    // The return value is true whether or not a file was removed; the content check further down
    // shows that victim survived.
    EXPECT_TRUE(FileSystem::Delete(victim)); // nothing of that name: done
    EXPECT_TRUE(FileSystem::Move(victim, At("moved")) == nullptr);
    // Here the zero is the last character of the target. Cut there, the path would be a usable
    // name and the move would succeed.
    EXPECT_TRUE(FileSystem::Move(At("victim"), At("moved") + zero) == nullptr);
    EXPECT_TRUE(FileSystem::Copy(victim, At("copied"), true) == nullptr);
    EXPECT_TRUE(FileSystem::Copy(At("victim"), At("copied") + zero + u"x", true) == nullptr);
    // The zero sits in a parent, so a cut path would create "made" and seem to work.
    EXPECT_TRUE(FileSystem::CreateDirectory(At("made") + zero + u"/deep") == nullptr);
    EXPECT_EQ(ReadFile(root / "victim"), "keep");
    EXPECT_FALSE(fs::exists(root / "moved"));
    EXPECT_FALSE(fs::exists(root / "copied"));
    EXPECT_FALSE(fs::exists(root / "made"));
    FileSystem::Folder folder;
    // box exists, so the change would succeed if the path ended at the zero.
    EXPECT_FALSE(folder.ChangeTo(At("box") + zero));
}

TEST(PlatformText, Utf8RoundTripsEvenForBytesThatAreNotUtf8)
{
    // One character for each UTF-8 length from one to four bytes.
    const std::u16string wide = u"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(Platform::ToUtf8(wide), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Platform::FromUtf8(Platform::ToUtf8(wide)), wide);
    // A stray byte, a truncated sequence and an overlong form survive both ways unchanged.
    const std::string raw = "x\xFFy\xC3" "z\xC0\xAF";
    const std::u16string decoded = Platform::FromUtf8(raw);
    // A byte that cannot be decoded becomes 0xDC00 plus its value, so FF gives DCFF. Valid UTF-8
    // never yields such a lone surrogate, which lets ToUtf8 turn it back into the same byte. The
    // overlong C0 AF must not be decoded to '/', or a name would turn into a path.
    EXPECT_EQ(decoded[1], u'\xDCFF');
    EXPECT_EQ(Platform::ToUtf8(decoded), raw);
}

} // namespace
