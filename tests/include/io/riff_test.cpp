// riff_test.cpp - chunk trees: the file format byte by byte, damaged files, write failures and
// trees too long or too deep for recursion.
#include "include/io/riff_handler.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "include/except/exception.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

/// Builds a file image piece by piece.
struct Image {
    Bytes bytes;
    // Appends exactly four characters, so fourcc must be at least that long. It also serves for
    // raw bytes that are no id, such as a size spelled "abcd".
    Image& Id(const char* fourcc)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(fourcc[i]));
        return *this;
    }
    // Lowest byte first, as the format stores numbers: 12 becomes 0C 00 00 00.
    Image& U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Adds neither a size nor a pad byte; each image states its sizes by hand, which lets a case
    // lie about them.
    Image& Text(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Image& Zero(int n)
    {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
};

std::string Payload(const Riff::Chunk& c)
{
    return c.Data() ? std::string(reinterpret_cast<const char*>(c.Data()), c.Size()) : std::string();
}

// Reverses MakeId, lowest byte first. Id 0, the state of a chunk that read no header, gives four
// zero bytes.
std::string IdText(Riff::TId id)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(id >> (8 * i));
    return s;
}

/// "ID(size)" for data chunks with their payload, "ID[...]" for containers, recursively.
std::string Describe(const Riff::Chunk& c, bool asTop = false)
{
    std::string s = IdText(c.Id());
    // asTop puts brackets around a top whose id, like "TOP ", does not make it a container.
    if (c.IsContainer() || asTop) {
        s += "[";
        for (const Riff::Chunk* k = c.FirstChild(); k; k = k->NextSibling())
            s += Describe(*k) + (k->NextSibling() ? "," : "");
        s += "]";
    } else {
        s += "=" + Payload(c);
    }
    return s;
}

/// Describe() of what a prefix of n bytes of the written tree must keep: every data chunk whose
/// bytes (pad included) are all there, every container whose header is there.
std::string ExpectedPrefix(const Riff::Chunk& c, std::size_t start, std::size_t n, bool asTop)
{
    // start is the offset of this chunk in the file and n the number of bytes kept. In the
    // truncation test the outer LIST starts at 20 and is kept from n = 28 on; its DATA of 3 bytes
    // ends at 28 + 12 = 40 and needs n >= 40. For n = 39 the result is "TOP [NAME=name,LIST[]]".
    std::string s = IdText(c.Id());
    if (!c.IsContainer() && !asTop)
        return s + "=" + Payload(c);
    s += "[";
    std::size_t at = start + 8;
    for (const Riff::Chunk* k = c.FirstChild(); k; k = k->NextSibling()) {
        // A container counts once its 8 header bytes are there, since its children are then judged
        // one by one; a data chunk needs header, payload and pad byte.
        const bool kept = k->IsContainer() ? at + 8 <= n : at + k->OccupiedSize() <= n;
        // Chunks lie one after the other, so nothing behind a cut chunk can be complete.
        if (!kept)
            break;
        s += (k == c.FirstChild() ? "" : ",") + ExpectedPrefix(*k, at, n, false);
        at += k->OccupiedSize();
    }
    return s + "]";
}

int CountChildren(const Riff::Chunk& c)
{
    int n = 0;
    for (const Riff::Chunk* k = c.FirstChild(); k; k = k->NextSibling())
        ++n;
    return n;
}

class RiffTest : public FileSystemTest::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // The hook is global to the library, so the earlier one is kept and put back in TearDown;
        // otherwise later tests would still report into this fixture.
        savedLog = Riff::warningLog;
        Riff::warningLog = &CaptureWarning;
        warnings().clear();
    }
    void TearDown() override
    {
        Riff::warningLog = savedLog;
        TempFolderTest::TearDown();
    }

    // Static because the hook is a plain function pointer and CaptureWarning has no fixture object
    // to reach. The list outlives a single test, so SetUp clears it.
    static std::vector<std::string>& warnings()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void CaptureWarning(const char* line) { warnings().push_back(line); }

    StringW PathOf(const std::string& name) const { return StringW((root / name).string().c_str()); }

    StringW WriteFile(const std::string& name, const Bytes& bytes) const
    {
        // The stream closes on return, so the path handed back can be read at once, even within
        // the same expression.
        std::ofstream out(root / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return PathOf(name);
    }

    Bytes ReadFile(const std::string& name) const
    {
        std::ifstream in(root / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    Riff::TWarningLog savedLog = nullptr;
};

TEST(RiffIds, NumbersAndCharacters)
{
    EXPECT_EQ(Riff::MakeId("LIST"), 0x5453494Cu);
    EXPECT_EQ(Riff::MakeId("RIFF"), 0x46464952u);
    EXPECT_EQ(Riff::MakeId("AB"), 0x4241u);                  // stops at the zero byte
    EXPECT_EQ(Riff::MakeId("NAMEXYZ"), Riff::MakeId("NAME")); // at most four characters
    EXPECT_EQ(Riff::idDATA, Riff::MakeId("DATA"));
    // The accepted set is upper-case letters, digits and the blank; the cases sit at the ends of
    // the ranges, with '@' right before 'A'.
    struct Case { char c; bool expected; };
    for (const Case& k : {Case{'A', true}, Case{'Z', true}, Case{'0', true}, Case{'9', true},
                          Case{' ', true}, Case{'a', false}, Case{'z', false}, Case{'_', false},
                          Case{'\0', false}, Case{'@', false}})
        EXPECT_EQ(Riff::IsIdCharacter(k.c), k.expected) << "character " << int(k.c);
}

TEST(RiffIds, OversizedSizeIsFatal)
{
    EXPECT_EQ(Riff::castSize(0xFFFFFFFFull), 0xFFFFFFFFu);
    EXPECT_DEATH(Riff::castSize(0x100000000ull), "Parameter size exceeds maximum allowed RIFF size");
}

TEST(RiffTree, CursorAfterAppendAndFind)
{
    Riff::Chunk top(nullptr, Riff::MakeId("TOP "));
    Riff::Chunk* a = top.AppendChild(Riff::MakeId("AAAA"), "x", 1);
    EXPECT_EQ(top.Cursor(), a);
    EXPECT_EQ(top.CursorIndex(), 0);
    top.AppendChild(Riff::MakeId("BBBB"));
    Riff::Chunk* c = top.AppendChild(Riff::MakeId("CCCC"));
    EXPECT_EQ(top.CursorIndex(), 2);
    EXPECT_EQ(c->Parent(), &top);

    EXPECT_EQ(top.FindChild(Riff::MakeId("AAAA")), a);
    EXPECT_EQ(top.CursorIndex(), 0);
    // A failed search runs the cursor off the end: null, with the number of children as index. The
    // next append then takes that index, 3.
    EXPECT_EQ(top.FindChild(Riff::MakeId("ZZZZ")), nullptr);
    EXPECT_EQ(top.Cursor(), nullptr);
    EXPECT_EQ(top.CursorIndex(), 3);
    Riff::Chunk* d = top.AppendChild(Riff::MakeId("DDDD"));
    EXPECT_EQ(c->NextSibling(), d);
    EXPECT_EQ(top.CursorIndex(), 3);
    // After a search that stopped in the middle, the append still goes to the end.
    top.FindChild(Riff::MakeId("BBBB"));
    Riff::Chunk* e = top.AppendChild(Riff::MakeId("EEEE"));
    EXPECT_EQ(d->NextSibling(), e);
    EXPECT_EQ(top.CursorIndex(), 4);
    EXPECT_EQ(Describe(top, true), "TOP [AAAA=x,BBBB=,CCCC=,DDDD=,EEEE=]");
}

TEST(RiffTree, UpdateSizeSumsContainers)
{
    Riff::Chunk top(nullptr, Riff::MakeId("TOP "));
    Riff::Chunk* list = top.AppendChild(Riff::idLIST);
    list->AppendChild(Riff::idDATA, "abc", 3); // 12 bytes occupied
    list->AppendChild(Riff::idLIST);           // 8 bytes
    Riff::Chunk* data = top.AppendChild(Riff::idNAME, "ab", 2);
    EXPECT_EQ(data->UpdateSize(false), 10u);
    // 8 header bytes + 12 + 8 = 28. Size leaves out the chunk's own header, hence 20 below.
    EXPECT_EQ(list->UpdateSize(false), 28u);
    EXPECT_EQ(list->Size(), 20u);
    // true makes a chunk that is no LIST sum its children too; with false the stored 38 is used as
    // it is.
    EXPECT_EQ(top.UpdateSize(true), 8u + 28u + 10u);
    EXPECT_EQ(top.UpdateSize(false), 8u + 38u); // not a LIST: its occupied size, unchanged
    EXPECT_EQ(top.Size(), 38u);
}

TEST(RiffTree, DataReplacement)
{
    Riff::Chunk c(nullptr, Riff::idDATA, "hello", 5);
    EXPECT_EQ(Payload(c), "hello");
    c.SetData("hi", 2);
    EXPECT_EQ(Payload(c), "hi");
    std::uint8_t* p = c.AllocateData(3);
    p[0] = 'x'; p[1] = 'y'; p[2] = 'z';
    EXPECT_EQ(Payload(c), "xyz");
    // Three bytes is an odd size, so the buffer holds one byte more than Size tells.
    EXPECT_EQ(c.Data()[3], 0); // the pad byte
    c.SetData(nullptr, 0);
    EXPECT_EQ(c.Data(), nullptr);
    EXPECT_EQ(c.Size(), 0u);
}

// ---- reading golden images ----

struct ReadCase {
    const char* name;
    Bytes image;
    std::string tree;     ///< Describe() of the top after loading
    std::uint32_t topSize;
    bool complete;
};

TEST_F(RiffTest, ReadsGoldenImages)
{
    // A word after the RIFF header counts as a form type when the word behind it could be an id.
    // WAVE followed by LIST is skipped and the size drops from 12 to 8; LIST followed by a zero
    // size is a chunk itself and the size stays 12. The expected strings with leading zero bytes
    // are given a length because a plain literal would end at the first zero.
    const std::vector<ReadCase> cases = {
        // The 4 bytes after the header are followed by the LIST's size (zeros): no form type.
        {"no form type", Image().Id("RIFF").U32(12).Id("LIST").U32(0).Zero(4).bytes, "RIFF[LIST[]]", 12, true},
        {"form type skipped", Image().Id("RIFF").U32(12).Id("WAVE").Id("LIST").U32(0).bytes, "RIFF[LIST[]]", 8, true},
        {"odd data and pad byte", Image().Id("TOP ").U32(12).Id("DATA").U32(3).Text("abc").Zero(1).bytes,
         "TOP [DATA=abc]", 12, true},
        {"size equal to the bound", Image().Id("TOP ").U32(20).Id("LIST").U32(12).Id("DATA").U32(4).Text("wxyz").bytes,
         "TOP [LIST[DATA=wxyz]]", 20, true},
        {"empty file", Bytes{}, std::string("\0\0\0\0[]", 6), 0, false},
        {"header cut short", Image().Id("TOP ").bytes, std::string("\0\0\0\0[]", 6), 0, false},
        {"top larger than the file", Image().Id("TOP ").U32(100).Id("DATA").U32(1).Text("a").Zero(1).bytes,
         "TOP [DATA=a]", 100, false},
        {"last odd chunk without pad", Image().Id("TOP ").U32(21).Id("DATA").U32(2).Text("ab").Id("NAME").U32(3).Text("xyz").bytes,
         "TOP [DATA=ab]", 21, false},
        {"container announces more than the file", Image().Id("TOP ").U32(12).Id("LIST").U32(4).bytes,
         "TOP [LIST[]]", 12, false},
        // Bytes too few for a chunk at the end of a LIST do not shift its following siblings.
        {"tail bytes in a list", Image().Id("TOP ").U32(30).Id("LIST").U32(12).Id("LIST").U32(0).Text("junk")
                                      .Id("DATA").U32(2).Text("ok").bytes,
         "TOP [LIST[LIST[]],DATA=ok]", 30, true},
        {"trailing bytes after the top", Image().Id("TOP ").U32(0).Text("rest of it").bytes, "TOP []", 0, true},
    };
    for (const ReadCase& k : cases) {
        SCOPED_TRACE(k.name);
        Riff::Chunk top;
        // Starts with the wrong answer, so FromFile has to set it.
        bool complete = !k.complete;
        // A file cut short still loads: damage shows in complete and in one warning, not in the
        // return value.
        ASSERT_TRUE(top.FromFile(WriteFile("golden.bin", k.image), complete));
        EXPECT_EQ(Describe(top, true), k.tree);
        EXPECT_EQ(top.Size(), k.topSize);
        EXPECT_EQ(complete, k.complete);
        EXPECT_EQ(warnings().size(), k.complete ? 0u : 1u);
        warnings().clear();
    }
}

struct FaultCase {
    const char* name;
    Bytes image;
    const char* message;
};

TEST_F(RiffTest, RefusesBrokenImages)
{
    Image deep;
    const int levels = Riff::maxReadDepth + 1;
    // Each list holds all the headers after it. With 257 levels the top announces 2056 bytes, the
    // first list 2048 and the last 0, so the sizes are consistent and depth is the sole fault.
    deep.Id("TOP ").U32(8u * levels);
    for (int i = 0; i < levels; ++i)
        deep.Id("LIST").U32(8u * (levels - 1 - i));
    // In the first case the LIST offers 12 bytes, but a DATA of 5 needs 8 + 5 + 1 pad = 14. Such
    // contradictions between sizes throw, while missing bytes at the end of a file merely give an
    // incomplete load.
    const std::vector<FaultCase> cases = {
        {"child larger than its bound", Image().Id("TOP ").U32(20).Id("LIST").U32(12).Id("DATA").U32(5).Text("wxyzw").bytes,
         "RIFF size violation"},
        // Lower-case letters are no form type: "WAVE" is read as a chunk whose size is "abcd".
        {"lower-case form type", Image().Id("RIFF").U32(16).Id("WAVE").Id("abcd").Zero(8).bytes, "RIFF size violation"},
        {"nesting too deep", deep.bytes, "RIFF nesting deeper than 256 levels"},
    };
    for (const FaultCase& k : cases) {
        SCOPED_TRACE(k.name);
        Riff::Chunk top;
        const StringW path = WriteFile("broken.bin", k.image);
        try {
            top.FromFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const Except::IO::DriveAccess::FileFormatFault& e) {
            EXPECT_STREQ(e.what(), k.message);
            EXPECT_FALSE(e.HasLocation());
        }
        // The file was closed: it can be replaced at once.
        EXPECT_TRUE(std::filesystem::remove(root / "broken.bin"));
    }
}

TEST_F(RiffTest, NestingAtTheCapIsRead)
{
    Image deep;
    // One level fewer than the refused image, so the two tests fix the limit from both sides.
    const int levels = Riff::maxReadDepth;
    deep.Id("TOP ").U32(8u * levels);
    for (int i = 0; i < levels; ++i)
        deep.Id("LIST").U32(8u * (levels - 1 - i));
    Riff::Chunk top;
    bool complete = false;
    ASSERT_TRUE(top.FromFile(WriteFile("deep.bin", deep.bytes), complete));
    EXPECT_TRUE(complete);
    int depth = 0;
    for (const Riff::Chunk* c = top.FirstChild(); c; c = c->FirstChild())
        ++depth;
    EXPECT_EQ(depth, levels);
}

TEST_F(RiffTest, UnopenableFiles)
{
    Riff::Chunk top(nullptr, Riff::MakeId("TOP "));
    // Set to true so that the failed opening has to reset it.
    bool complete = true;
    EXPECT_FALSE(top.FromFile(PathOf("missing.bin"), complete));
    EXPECT_FALSE(complete);
    EXPECT_FALSE(top.ToFile(PathOf("no-such-folder/out.bin")));
    EXPECT_FALSE(std::filesystem::exists(root / "no-such-folder"));
}

// ---- writing ----

TEST_F(RiffTest, WritesGoldenImages)
{
    struct WriteCase {
        const char* name;
        std::function<void(Riff::Chunk&)> build;
        Bytes image;
    };
    const std::vector<WriteCase> cases = {
        {"top without children", [](Riff::Chunk&) {}, Image().Id("TOP ").U32(0).bytes},
        {"odd size gets a zero pad byte", [](Riff::Chunk& t) { t.AppendChild(Riff::idDATA, "abc", 3); },
         Image().Id("TOP ").U32(12).Id("DATA").U32(3).Text("abc").Zero(1).bytes},
        {"empty list occupies 8 bytes", [](Riff::Chunk& t) { t.AppendChild(Riff::idLIST); },
         Image().Id("TOP ").U32(8).Id("LIST").U32(0).bytes},
        {"list sizes recomputed, its own data ignored",
         [](Riff::Chunk& t) {
             // The seven bytes given to the list do not count: its size is 8 + 1 + 1 pad = 10, and
             // the top's is 18 + 10 = 28.
             Riff::Chunk* l = t.AppendChild(Riff::idLIST, "ignored", 7);
             l->AppendChild(Riff::idNAME, "n", 1);
             t.AppendChild(Riff::idDATA, "dd", 2);
         },
         Image().Id("TOP ").U32(28).Id("LIST").U32(10).Id("NAME").U32(1).Text("n").Zero(1)
             .Id("DATA").U32(2).Text("dd").bytes},
    };
    for (const WriteCase& k : cases) {
        SCOPED_TRACE(k.name);
        // The top gets 25 bytes of its own to show that it is written as a container whatever its
        // id.
        Riff::Chunk top(nullptr, Riff::MakeId("TOP "), "top data is never written", 25);
        k.build(top);
        // Each case writes the same file. The third image has 16 bytes after one of 20, so
        // leftovers of an earlier write would show.
        ASSERT_TRUE(top.ToFile(PathOf("out.bin")));
        EXPECT_EQ(ReadFile("out.bin"), k.image);
    }
}

TEST_F(RiffTest, SaveLoadRoundTrip)
{
    Riff::Chunk top(nullptr, Riff::MakeId("WRLD"));
    Riff::Chunk* list = top.AppendChild(Riff::idLIST);
    list->AppendChild(Riff::idNAME, "planet", 6);
    Riff::Chunk* inner = list->AppendChild(Riff::idLIST);
    // The length is passed because the payload starts with a zero byte; 3 bytes also need a pad
    // byte.
    inner->AppendChild(Riff::idDATA, "\x00\x01\x02", 3);
    top.AppendChild(Riff::MakeId("snap"), "lower-case ids are fine", 23);
    ASSERT_TRUE(top.ToFile(PathOf("world.bin")));

    Riff::Chunk loaded;
    bool complete = false;
    ASSERT_TRUE(loaded.FromFile(PathOf("world.bin"), complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(Describe(loaded, true), Describe(top, true));
    EXPECT_EQ(loaded.Size(), top.Size());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(RiffTest, WriteFailuresAreReported)
{
    Riff::Chunk top(nullptr, Riff::MakeId("TOP "));
    top.AppendChild(Riff::idDATA, "payload", 7);
    // A full device accepts the buffered writes; the failure shows at flush or close.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(top.ToFile(StringW("/dev/full")));
    }

    // A stream that refuses writes: the header write fails, no abort.
    WriteFile("readonly.bin", Image().Id("TOP ").U32(0).bytes);
    std::FILE* f = std::fopen((root / "readonly.bin").string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(top.ToFile(f, true));
    // ToFile leaves a stream it was given open; closing stays with the caller.
    std::fclose(f);
    EXPECT_FALSE(top.ToFile(static_cast<std::FILE*>(nullptr), true));
}

// ---- damaged files ----

TEST_F(RiffTest, TruncationAtEveryOffsetKeepsTheCompletePrefix)
{
    Riff::Chunk top(nullptr, Riff::MakeId("TOP "));
    top.AppendChild(Riff::idNAME, "name", 4);
    Riff::Chunk* list = top.AppendChild(Riff::idLIST);
    list->AppendChild(Riff::idDATA, "odd", 3);
    list->AppendChild(Riff::idLIST)->AppendChild(Riff::MakeId("X1  "), "12345", 5);
    top.AppendChild(Riff::idDATA, "tail", 4);
    ASSERT_TRUE(top.ToFile(PathOf("full.bin")));
    // The image has 74 bytes: 8 for the top header, 12 for NAME, 42 for the outer LIST and 12 for
    // the last DATA.
    const Bytes full = ReadFile("full.bin");

    // The uncut file is included as the one length that must load as complete and without a
    // warning.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        Riff::Chunk loaded;
        bool complete = false;
        ASSERT_NO_THROW(ASSERT_TRUE(loaded.FromFile(WriteFile("cut.bin", Bytes(full.begin(), full.begin() + n)), complete)));
        EXPECT_EQ(complete, n == full.size());
        EXPECT_EQ(warnings().size(), n == full.size() ? 0u : 1u);
        if (!warnings().empty()) {
            EXPECT_NE(warnings()[0].find("cut.bin"), std::string::npos) << warnings()[0];
        }
        warnings().clear();
        // Below 8 bytes not even the top header is there, so there is no tree to compare.
        if (n >= 8) {
            EXPECT_EQ(Describe(loaded, true), ExpectedPrefix(top, 0, n, true));
        } else {
            EXPECT_EQ(loaded.FirstChild(), nullptr);
        }
    }
}

TEST_F(RiffTest, HundredThousandSiblings)
{
    constexpr int count = 100000;
    Bytes image;
    {
        Riff::Chunk top(nullptr, Riff::MakeId("TOP "));
        // Each child gets 1 to 3 bytes of the loop counter. The pointer is the same each time, so
        // the tree has to copy the bytes when appending.
        for (int i = 0; i < count; ++i)
            top.AppendChild(Riff::idDATA, &i, (i % 3) + 1);
        ASSERT_TRUE(top.ToFile(PathOf("many.bin")));
    } // destroyed here: a recursive teardown over siblings would overflow the stack
    // On the heap, so that the destruction of a tree built by reading happens at the delete below.
    Riff::Chunk* loaded = new Riff::Chunk;
    bool complete = false;
    ASSERT_TRUE(loaded->FromFile(PathOf("many.bin"), complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(CountChildren(*loaded), count);
    int i = 0;
    // Stops at the first mismatch, or one early shift would report nearly every child.
    for (const Riff::Chunk* c = loaded->FirstChild(); c; c = c->NextSibling(), ++i)
        if (c->Size() != std::uint32_t(i % 3) + 1 || std::memcmp(c->Data(), &i, c->Size()) != 0) {
            ADD_FAILURE() << "child " << i;
            break;
        }
    delete loaded;
}

TEST(RiffTree, DeepTreeIsDestroyedWithoutRecursion)
{
    Riff::Chunk* top = new Riff::Chunk(nullptr, Riff::MakeId("TOP "));
    Riff::Chunk* at = top;
    // Each level holds a data chunk and a list, so destruction meets siblings and depth together.
    // The depth is far above maxReadDepth, which limits reading and not building.
    for (int i = 0; i < 100000; ++i) {
        at->AppendChild(Riff::idDATA, "s", 1);
        at = at->AppendChild(Riff::idLIST);
    }
    delete top;
    SUCCEED();
}

} // namespace
