// keyLoop_test.cpp - the key loop over a scripted key source: lines typed, recalled and ended.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "helmdesk/keyLoop.h"
#include "tests/helmdesk/fakes.h"

namespace {

using namespace Helmdesk;
using Sent = std::vector<std::pair<std::uint32_t, std::string>>;

/// Hands out its chunks in order, each in one read; "<close>" entries are close requests of
/// type 2, "<pause>" entries a wait in which nothing comes (every other chunk follows at once).
class ScriptedKeys : public KeySource {
public:
    explicit ScriptedKeys(std::vector<std::string> chunks) : chunks(std::move(chunks)) {}
    // Returns the number of bytes, 0 at the end of the script, or -1 for a close request, in which
    // case controlType is set as well.
    long Read(unsigned char* buffer, std::size_t capacity, std::uint32_t& controlType) override
    {
        ++reads;
        // A pause that nobody waited for is passed over, as a blocking read would simply sit
        // through it.
        while (next < chunks.size() && chunks[next] == "<pause>")
            ++next;
        if (next == chunks.size())
            return 0;
        const std::string chunk = chunks[next++];
        if (chunk == "<close>") {
            controlType = 2;
            return -1;
        }
        // The index has already moved on, so whatever exceeds the capacity is dropped. Chunks in a
        // script must fit the loop's buffer.
        const std::size_t n = chunk.size() < capacity ? chunk.size() : capacity;
        std::memcpy(buffer, chunk.data(), n);
        return static_cast<long>(n);
    }
    // Takes no real time: the timeout is ignored and a pause is used up by answering false. The
    // end of the script counts as readable, and the next Read then returns 0.
    bool ReadableWithin(int) override
    {
        ++waits;
        if (next < chunks.size() && chunks[next] == "<pause>") {
            ++next;
            return false;
        }
        return true;
    }
    int reads = 0;
    int waits = 0;

private:
    std::vector<std::string> chunks;
    std::size_t next = 0;
};

// Editor and console need each other. The editor is built first with callbacks that reach the
// console through this, which works because they run when keys arrive, after both exist. The link
// is opened so that lines are sent.
class KeyLoopFixture : public ::testing::Test {
protected:
    KeyLoopFixture()
        : editor(screen, [this](const std::string& line) { console.ExecuteLine(line); }, [this] { console.RequestCompletion(); }),
          console(true, editor, screen, link, done)
    {
        link.open = true;
    }

    HelmdeskTest::RecordingScreen screen{79};
    HelmdeskTest::RecordingLink link;
    HelmdeskTest::CountingCompletion done;
    LineEditor editor;
    Console console;
};

TEST_F(KeyLoopFixture, TypedLinesAndArrowsReachTheService)
{
    // an arrow split across two reads still counts as one key
    ScriptedKeys keys({"ls\r", "\x1b[", "A\r", "cd \xC3\xA4\r", "\x1bOA\x1bOB\r"});
    KeyLoop(keys, console, editor);
    EXPECT_EQ(link.Sent(), (Sent{{0, "ls"}, {0, "ls"}, {0, "cd \xE4"}, {0, ""}}));
}

TEST_F(KeyLoopFixture, ALoneEscapeIsIgnoredAndTheNextKeyKept)
{
    // The loop asks for a wait when a read ends in ESC, since an arrow's remaining bytes may
    // follow. If nothing comes, the ESC is dropped and "a" before it stays. With ESC and a in one
    // read there is nothing to wait for: both are dropped and "b" remains.
    const struct {
        const char* what;
        std::vector<std::string> chunks;
        Sent sent;
        int waits;
    } cases[] = {
        {"Escape, a pause, ls", {"\x1b", "<pause>", "ls\r"}, {{0, "ls"}}, 1},
        {"Escape twice", {"a\x1b", "<pause>", "\x1b", "<pause>", "b\r"}, {{0, "ab"}}, 2},
        {"an arrow split after its ESC", {"ls\r", "\x1b", "[A\r"}, {{0, "ls"}, {0, "ls"}}, 1},
        {"Alt and a key in one read", {"\x1b" "ab\r"}, {{0, "b"}}, 0},
    };
    for (const auto& c : cases) {
        HelmdeskTest::RecordingLink caseLink;
        caseLink.open = true;
        HelmdeskTest::CountingCompletion caseDone;
        HelmdeskTest::RecordingScreen caseScreen{79};
        // A pointer, because the editor's callbacks must name the console before it can be built
        // from that editor. It is filled before the loop starts.
        std::unique_ptr<Console> caseConsole;
        LineEditor caseEditor(caseScreen, [&](const std::string& line) { caseConsole->ExecuteLine(line); },
                              [&] { caseConsole->RequestCompletion(); });
        caseConsole = std::make_unique<Console>(true, caseEditor, caseScreen, caseLink, caseDone);
        ScriptedKeys keys(c.chunks);
        KeyLoop(keys, *caseConsole, caseEditor);
        EXPECT_EQ(caseLink.Sent(), c.sent) << c.what;
        EXPECT_EQ(keys.waits, c.waits) << c.what;
    }
}

TEST_F(KeyLoopFixture, ExitStopsAtOnceAndLeavesTheRestUnused)
{
    ScriptedKeys keys({"exit\rls\r", "more\r"});
    KeyLoop(keys, console, editor);
    EXPECT_TRUE(link.Sent().empty());
    // One read shows that the loop left without asking for more keys, and the "ls" from the same
    // chunk was discarded rather than sent or left in the editor.
    EXPECT_EQ(keys.reads, 1);
    EXPECT_EQ(editor.InputLine(), "");
}

TEST_F(KeyLoopFixture, ACloseRequestEndsTheLoop)
{
    ScriptedKeys keys({"ab", "<close>", "never\r"});
    KeyLoop(keys, console, editor);
    EXPECT_TRUE(console.exitRequested.load());
    // One read for "ab" and one for the close request. The half-typed text is not sent.
    EXPECT_EQ(keys.reads, 2);
    EXPECT_TRUE(link.Sent().empty());
}

TEST_F(KeyLoopFixture, TheEndOfTheInputEndsTheLoop)
{
    ScriptedKeys keys({"ls\r"});
    KeyLoop(keys, console, editor);
    EXPECT_EQ(link.Sent(), (Sent{{0, "ls"}}));
    // The end of the input ends the loop without raising the flag that a close request raises, so
    // a caller can tell the two apart.
    EXPECT_FALSE(console.exitRequested.load());
}

} // namespace
