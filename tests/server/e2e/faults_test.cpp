// faults_test.cpp - the built server under faults, end to end: killed (SIGKILL) in the middle of an
// automatic snapshot, started on cut and damaged world files, and sent packages that do not read
// by a second client. Each time what was there before stays as it was and the server plays on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/stdio_file.h"
#include "support/server/launcherScene.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
namespace fs = std::filesystem;
namespace S = Protocol::Send;
using Request = Protocol::ClientFactionRequest;
using E2ETest::Literal;
using E2ETest::replyMs;

/// The game log's line for a world file the server refused (after the fault's own line).
std::string RefusedLine(const fs::path& file)
{
    return "Unable to restore saved world state from '" + file.string() + "'.";
}

class ServerFaults : public E2ETest::LauncherScene {
protected:
    fs::path AutoFolder() const { return server->SnapshotPath(0).parent_path(); }

    /// Every file of the snapshot folder, by name, with its bytes.
    std::map<std::string, std::string> SnapshotFolder() const
    {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(AutoFolder(), ec))
            files[entry.path().filename().string()] = FileSystemTest::ReadFile(entry.path());
        return files;
    }

    /// A new client joins as a new regular faction, or with a token as that faction; null when
    /// that failed.
    ScriptedClient* Joined(const std::string& name, const CryptographicID* token = nullptr)
    {
        ScriptedClient* c = Greeted(name);
        if (!c)
            return nullptr;
        const auto response = token ? Ask(*c, Request::continueToken, *token) : Ask(*c, Request::regular);
        return response && response->result.value == Request::regular ? c : nullptr;
    }

    /// A new faction joins and leaves, which writes one more snapshot: snapshot count-1 is there
    /// and no snapshot is being written any more. The faction's token in *token.
    bool PlayAndLeave(const std::string& name, unsigned count, CryptographicID* token = nullptr)
    {
        ScriptedClient* c = Joined(name);
        if (c && token)
            *token = c->Received<S::FactionResponse>().back()->factionToken.value;
        if (!c)
            return false;
        c->Disconnect();
        return WaitUntil(
            [&] {
                const auto files = SnapshotFolder();
                return files.count("snapshot" + std::to_string(count - 1) + ".qrz") == 1 &&
                       files.count("snapshot.new.qrz") == 0;
            },
            replyMs);
    }

    /// The message of the start's "Preparation of world '<name>'/<id> completed." line.
    std::string PreparedWorld()
    {
        for (const std::string& m : server->LogMessages())
            if (m.rfind("Preparation of world '", 0) == 0)
                return m;
        return {};
    }
};

// A kill -9 at a chosen byte of a snapshot (the platform's save-crash hook) leaves the earlier
// snapshots byte for byte, puts no partial file under a snapshot's name, and the next start loads
// snapshot 0.
TEST_F(ServerFaults, AKillInTheMiddleOfASnapshotKeepsTheEarlierOnesAndTheNextStartLoadsSnapshotZero)
{
    ASSERT_TRUE(StartOnline());
    ASSERT_TRUE(PlayAndLeave("ann", 1));
    CryptographicID bob;
    ASSERT_TRUE(PlayAndLeave("bob", 2, &bob)); // bob is in snapshot 0 only
    ASSERT_EQ(TerminateAndWait(), 0);
    const std::map<std::string, std::string> before = SnapshotFolder();
    ASSERT_EQ(before.size(), 2u);
    const std::size_t cut = before.at("snapshot0.qrz").size() / 2;

    server->SetEnvironment(Platform::killAfterSaveBytesVariable, std::to_string(cut));
    ASSERT_TRUE(StartOnline({"-a", "0"}));
    const std::string restoredPattern = R"(Restored world '.*'/[0-9a-f]+ in round [0-9]+,[0-9]+)";
    ASSERT_TRUE(server->WaitForLog(restoredPattern, replyMs));
    ScriptedClient* c = Joined("cid");
    ASSERT_TRUE(c);
    c->Disconnect(); // the last player leaves: the snapshot the hook cuts short
    ASSERT_TRUE(server->WaitForExit(E2ETest::exitMs));
    EXPECT_EQ(server->ExitStatus(), 128 + 9);

    std::map<std::string, std::string> after = SnapshotFolder();
    const auto partial = after.find("snapshot.new.qrz.tmp");
    ASSERT_NE(partial, after.end()) << "the snapshot being written";
    EXPECT_EQ(partial->second.size(), cut);
    after.erase(partial);
    EXPECT_EQ(after, before); // the same names, the same bytes

    server->SetEnvironment(Platform::killAfterSaveBytesVariable, ""); // off
    const std::vector<std::string> killed = server->LogMessages();
    const auto restored = std::find_if(killed.begin(), killed.end(), [&](const std::string& m) {
        return std::regex_match(m, std::regex(restoredPattern));
    });
    ASSERT_NE(restored, killed.end());
    clients.clear();
    ASSERT_TRUE(StartOnline({"-a", "0"}));
    EXPECT_EQ(server->CountLog(Literal(*restored)), 1u) << "the same world in the same round as before the kill";
    ScriptedClient* back = Joined("bob", &bob);
    ASSERT_TRUE(back) << "bob's faction, which only snapshot 0 holds";
    EXPECT_EQ(back->Count(S::NewMobileEntity::id), 6u);
    EXPECT_EQ(TerminateAndWait(), 0);
}

// Files cut at several offsets, and files with a damaged chunk, are refused whole with the
// fault's log line; the server runs on the world it generated and serves a client.
TEST_F(ServerFaults, CutAndDamagedWorldFilesAreRefusedAndTheGeneratedWorldIsServed)
{
    ASSERT_TRUE(StartOnline());
    ASSERT_TRUE(PlayAndLeave("ann", 1));
    const std::string savedWorld = PreparedWorld();
    ASSERT_EQ(TerminateAndWait(), 0);
    const std::string snapshot = FileSystemTest::ReadFile(server->SnapshotPath(0));
    ASSERT_GT(snapshot.size(), 4096u);

    struct Case {
        std::string name;    ///< of the file, in the test's folder
        std::string content;
        std::string fault;   ///< the game log's line of the fault
    };
    // Cut before its version is whole, a file tells nothing; cut later, a chunk announces more
    // than the file holds.
    const std::string noVersion = "Unable to read version number";
    const std::string cut = "Malformed world file: RIFF size violation";
    std::vector<Case> cases = {
        {"empty.qrz", "", noVersion},
        {"header.qrz", snapshot.substr(0, 8), noVersion},
        {"half.qrz", snapshot.substr(0, snapshot.size() / 2), cut},
        {"lastByte.qrz", snapshot.substr(0, snapshot.size() - 1), cut},
    };
    // A resource whose name no resource has: the chunk reads, its value is refused.
    std::string renamed = snapshot;
    const std::size_t name = renamed.find("RSNM");
    ASSERT_NE(name, std::string::npos);
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | static_cast<unsigned char>(renamed[name + 4 + i]);
    ASSERT_GT(length, 0u);
    renamed[name + 8] = 'X';
    cases.push_back({"damaged.qrz", renamed,
                     "World file chunk 'RSNM': no resource is named '" + renamed.substr(name + 8, length) + "'"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root / c.name;
        FileSystemTest::WriteFile(file, c.content);
        ASSERT_TRUE(StartOnline({"-l", file.string()}));
        EXPECT_EQ(server->CountLog(Literal(c.fault)), 1u);
        EXPECT_EQ(server->CountLog(Literal(RefusedLine(file))), 1u);
        EXPECT_EQ(server->CountLog("Restor.*"), 0u);
        const std::string generated = PreparedWorld();
        EXPECT_FALSE(generated.empty());
        EXPECT_NE(generated, savedWorld) << "the world generated at this start, not the file's";
        ScriptedClient* joined = Joined("bob");
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->Count(S::NewMobileEntity::id), 6u);
        clients.clear();
        ASSERT_EQ(TerminateAndWait(), 0);
    }
}

// A second client's package that does not read, and one whose array is longer than its limit,
// are each logged as a network error of that client; nothing else happens and the first client
// plays on: its round request ends the round.
TEST_F(ServerFaults, PackagesThatDoNotReadAreLoggedAndTheFirstClientPlaysOn)
{
    ASSERT_TRUE(StartOnline());
    ScriptedClient* first = Joined("ann");
    ASSERT_TRUE(first);
    ScriptedClient* second = Greeted("bob");
    ASSERT_TRUE(second);
    ASSERT_TRUE(WaitUntil([&] { return !first->Messages().empty(); }, replyMs));
    first->Clear();
    const std::vector<std::string> logBefore = server->LogMessages();

    // A faction request of 3 bytes (it needs 36); Kelmite instructions for 10001 units (at most
    // 10000), 3 bytes each after the first unit's index.
    ASSERT_TRUE(second->SendRaw(Protocol::Receive::ClientFaction::id, {8, 0, 0}));
    ASSERT_TRUE(second->SendRaw(Protocol::Receive::KelmiteInstructions::id, std::vector<std::uint8_t>(4 + 3 * 10001)));
    const std::string error = R"(Network error: .*: Deserialization failed on channel )";
    ASSERT_TRUE(server->WaitForLog(error + "56", replyMs));
    EXPECT_EQ(server->CountLog(error + "8"), 1u);
    EXPECT_EQ(server->CountLog(error + "56"), 1u);
    const std::vector<std::string> logAfter = server->LogMessages();
    ASSERT_EQ(logAfter.size(), logBefore.size() + 2) << "nothing but the two errors";
    EXPECT_TRUE(std::equal(logBefore.begin(), logBefore.end(), logAfter.begin()));
    EXPECT_TRUE(second->IsConnected());
    EXPECT_EQ(second->Count(S::FactionResponse::id), 0u);
    EXPECT_TRUE(first->Messages().empty());

    ASSERT_TRUE(first->Signal(Protocol::Signal::requestNewRound));
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& change : first->Received<S::PhaseChange>())
                if (change->phase.value == static_cast<unsigned char>(RuntimeConfig::Phase::CommandPhase) &&
                    change->round.value.round == 1)
                    return true;
            return false;
        },
        replyMs));
    EXPECT_TRUE(first->IsConnected());
    EXPECT_EQ(TerminateAndWait(), 0);
}

} // namespace
