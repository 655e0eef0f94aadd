// missionGame_test.cpp - the mission game as processes on loopback: the built server with its
// Nexus AI player (the built vantor), a regular AI player and a Kelmite player seated by the seat
// tool with token files (the Kelmite player's client runs the sample logic program), and the
// console program in batch mode at chosen rounds, which the test holds open by stopping the
// regular seat's player. The periodic snapshots and one asked for over the console hold the
// setting changed in round 3 (a later odd round on a busy machine) from then on; in that round
// the Nexus player and the sample are killed and are back (the times printed), the sample with
// the full transfer; a logic peer greeting with a wrong tag changes nothing; every snapshot of the run
// loads in a fresh offline server with its factions and Kelmite units; after SIGTERM the server
// restores the newest one, the seats take their factions back from their token files, the
// sample gets the restored units and the rounds go on until the Kelmites have multiplied. The
// token files are the owner's alone and no output of the run holds a token. The soak (disabled
// here, run by the ctest label "soak") plays many rounds with the same checks of the end and the
// tokens. Every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <signal.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/string/conversion.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "support/client/clientProcess.h"
#include "support/kelmiteLogic/scriptedLogicPeer.h"
#include "support/log_doubles.h"
#include "support/server/gameRun.h"
#include "support/server/launcherScene.h"
#include "support/tokenText.h"
#include "tests/support/helmdesk/consoleProcess.h"

#if !defined(QV_VANTOR_PATH) || !defined(QV_CLIENT_DATA_DIR) || !defined(QV_AI_STUB_PATH)
#error "QV_VANTOR_PATH, QV_CLIENT_DATA_DIR and QV_AI_STUB_PATH come from the build"
#endif

namespace {

// A killed AI player or logic program is back: the watchdog of its parent (the server, the
// Kelmite player's client) looks once a second and starts it again, and the logic program's
// handshake then repeats the full transfer, which the client builds in a few milliseconds
// (bench_logic_link). Unloaded that is within 1.5 s of the kill; a sanitizer build on two loaded
// cores took longer (the relaunch alone over 1.5 s, the instrumented transfer up to 1.8 s). The
// bound is that of a reply, against a hang; the times measured are printed.
constexpr int backMs = E2ETest::replyMs;

/// Prints the time since a kill and keeps it among the test's properties.
void ReportSince(const char* key, const char* what, std::chrono::steady_clock::time_point since)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
    std::cout << what << " " << ms << " ms after the kill" << std::endl;
    ::testing::Test::RecordProperty(key, static_cast<int>(ms));
}

namespace fs = std::filesystem;
using E2ETest::exitMs;
using E2ETest::Literal;
using E2ETest::replyMs;
using E2ETest::startMs;
using SessionTest::WaitUntil;

/// The mission's settings: the Nexus AI plays, rounds end by request only, a snapshot every
/// second round.
const char* const missionSettings = "[Rules]\n"
                                    "    roundTimer = -1\n"
                                    "    [Nexus]\n"
                                    "        enableAI = true\n"
                                    "[Server]\n"
                                    "    saveEveryNRounds = 2\n";

const char* const committed = R"(All players have requested a new round\. Commencing\.\.\.)";

/// A world file of the run as read; read is false when it is missing or cut short.
struct Snapshot : E2ETest::SnapshotFacts {
    fs::path file;
    bool read = false;
};

Snapshot ReadSnapshot(const fs::path& path)
{
    Snapshot s{E2ETest::ReadSnapshot(path), path};
    s.read = s.fault.empty();
    return s;
}

/// What a file holds beyond its first offset bytes: what a log gained since it was that long.
std::string ReadFrom(const fs::path& file, std::uintmax_t offset)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

/// Every file below folder whose name ends in one of the endings.
std::vector<fs::path> FilesBelow(const fs::path& folder, const std::vector<std::string>& endings)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const std::string& e : endings)
            if (it->is_regular_file() && name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
                out.push_back(it->path());
    }
    return out;
}

/// A process of the run: its command line (each part followed by a blank) and the AI access
/// token its environment hands it, if any.
struct RunProcess {
    std::string commandLine;
    std::string token;
};

/// The processes of the run, by process id: every process whose per-user folder is root or lies
/// below it, which the server's, the seats' and their AI players' do, and nothing else.
std::map<int, RunProcess> RunProcesses(const fs::path& root)
{
    std::map<int, RunProcess> out;
    for (std::int32_t pid : E2ETest::RunningProcesses()) {
        const std::string folder = E2ETest::EnvironmentValue(pid, "XDG_DOCUMENTS_DIR").value_or("");
        if (folder != root.string() && folder.rfind(root.string() + "/", 0) != 0)
            continue;
        out[pid] = {E2ETest::CommandTextOf(pid), E2ETest::EnvironmentValue(pid, "aiAccessToken").value_or("")};
    }
    return out;
}

bool OwnerOnly(const fs::path& p)
{
    return (fs::status(p).permissions() & fs::perms::all) == (fs::perms::owner_read | fs::perms::owner_write);
}

class MissionGame : public E2ETest::LauncherScene {
protected:
    void SetUp() override
    {
        LauncherScene::SetUp();
        FileSystemTest::WriteFile(server->UserFolder() / "config" / "server.ini", missionSettings);
        const fs::path client = root / "tree" / "client";
        // The Kelmite player's client launches the sample logic program on a port the system chooses.
        const std::string ini = std::regex_replace(
            std::regex_replace(FileSystemTest::ReadFile(fs::path(QV_CLIENT_DATA_DIR) / "game.ini"),
                               std::regex(R"((autoStartClient\s*=\s*)false)"), "$1true"),
            std::regex(R"((fixedServerPort\s*=\s*)true)"), "$1false");
        FileSystemTest::WriteFile(client / "game.ini", ini);
        ClientTest::InstallClientProgram(QV_VANTOR_PATH, client);
        fs::create_directories(Sample().parent_path());
        std::error_code linked;
        fs::create_hard_link(fs::path(QV_CLIENT_DATA_DIR) / "KelmiteLogic" / "Client", Sample(), linked);
        if (linked)
            fs::copy_file(fs::path(QV_CLIENT_DATA_DIR) / "KelmiteLogic" / "Client", Sample());
        server->EnableRemoteControl();
    }
    void TearDown() override
    {
        if (HasFailure())
            E2ETest::ReportClientLogs({server->Documents(), SeatDocuments(), KelmiteDocuments()}, 15);
        ReleaseSeatPlayer(); // a stopped process would outlive its server
        seats.clear();
        kelmites.clear();
        for (std::int32_t pid : E2ETest::ProcessesOfProgram(Sample()))
            Platform::SendKillSignal(pid); // the Kelmite player's logic program, its client's child
        LauncherScene::TearDown();
    }

    /// Starts the server with its Nexus player, the regular seat and the Kelmite seat with their
    /// token files; world is then "'<name>'/<id>" of the generated world.
    void StartGame()
    {
        ASSERT_TRUE(StartOnline());
        ASSERT_TRUE(server->WaitForLog(
            "Remote control server online on port " + std::to_string(server->RemoteControlPort()), replyMs));
        std::smatch found;
        for (const std::string& m : server->LogMessages())
            if (std::regex_match(m, found, std::regex(R"(Preparation of world ('.*'/([0-9a-f]{8})) completed\.)")))
                world = found[1];
        ASSERT_FALSE(world.empty());

        // The seats join as new factions; their tokens go to their token files. The Kelmite seat
        // first: its seeds need a round, which a seat holding its faction for its starting
        // player would hold back.
        E2ETest::SeatProcess* kelmite = KelmiteSeat({"--seeds", "4"});
        ASSERT_TRUE(kelmite);
        ASSERT_TRUE(WaitUntil([&] { return kelmite->OutputText().find("joined as a new faction") != std::string::npos; },
                              3 * replyMs))
            << kelmite->ErrorText();
        ASSERT_TRUE(Seat({}));
    }

    /// The three players' logins: the server's lines and each player's log.
    void ExpectLogins()
    {
        const std::string worldID = world.substr(world.size() - 8);
        ASSERT_TRUE(server->WaitForLog(R"(Access to nexus faction permitted\.)", replyMs));
        ASSERT_TRUE(server->WaitForLog(R"(Created new faction\.)", replyMs, 2))
            << seats[0]->ErrorText() << kelmites[0]->ErrorText();
        for (const fs::path& documents : {server->Documents(), SeatDocuments(), KelmiteDocuments()})
            EXPECT_TRUE(WaitForClient(documents, {}, "Attempting to log in to " + worldID, replyMs)) << documents;
        for (const fs::path& file : {TokenFile(), KelmiteTokenFile()}) {
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(file) && fs::file_size(file) == 65; }, replyMs)) << file;
            EXPECT_TRUE(OwnerOnly(file)) << file;
        }
    }

    /// The tokens of the game: the seats' from their token files, the Nexus player's from a
    /// snapshot that holds the Nexus faction with its token, when one does (the Nexus faction is
    /// written only while it owns something; the AI players wipe their tokens out of their
    /// environments once read, so no process of the run shows one there); the processes of the
    /// run hold none on their command lines. count: the processes expected.
    void ReadTokens(std::size_t count)
    {
        for (const auto& [file, token] : {std::pair{TokenFile(), &seatToken}, std::pair{KelmiteTokenFile(), &kelmiteToken}}) {
            ASSERT_EQ(FileSystemTest::ReadFile(file).size(), 65u);
            Str2Bin(token->bytes, 32, FileSystemTest::ReadFile(file).c_str(), 64);
        }
        for (unsigned n = 10; n-- > 0 && nexusToken == CryptographicID{};)
            if (fs::exists(server->SnapshotPath(n)))
                for (const Snapshot::Faction& f : ReadSnapshot(server->SnapshotPath(n)).factions)
                    if (f.nexus && !(f.token == CryptographicID{}))
                        nexusToken = f.token;
        const std::map<int, RunProcess> running = RunProcesses(root);
        EXPECT_EQ(running.size(), count);
        for (const auto& [pid, p] : running) {
            EXPECT_TRUE(p.token.empty()) << "process " << pid << " shows a token in its environment";
            for (const CryptographicID* t : {&seatToken, &kelmiteToken, &nexusToken}) {
                if (!(*t == CryptographicID{})) {
                    EXPECT_FALSE(TokenTest::ContainsToken(p.commandLine, *t)) << p.commandLine;
                }
            }
        }
    }

    /// No output of the run holds a token: game logs, standard outputs, fatal reports, the
    /// console's; the offline servers' folders are not the run's. The token file is still 0600.
    void ExpectNoTokenInOutputs()
    {
        EXPECT_TRUE(OwnerOnly(TokenFile()));
        EXPECT_TRUE(OwnerOnly(KelmiteTokenFile()));
        std::vector<std::string> outputs{consoleOutput};
        for (const fs::path& p : FilesBelow(root, {".log", "stdout.txt", "stderr.txt"}))
            if (p.string().find(root.string() + "/offline") != 0)
                outputs.push_back(FileSystemTest::ReadFile(p));
        EXPECT_GE(outputs.size(), 9u); // the server's and the seats' outputs and the three players' logs
        for (const std::string& o : outputs)
            for (const CryptographicID* t : {&seatToken, &kelmiteToken, &nexusToken}) {
                if (!(*t == CryptographicID{})) { // the Nexus player's, when no snapshot told it
                    EXPECT_FALSE(TokenTest::ContainsToken(o, *t)) << o.substr(0, 2000);
                }
            }
    }

    /// SIGTERM to the server: it ends with 0, each seat with its player's 0, and no process of the
    /// run is left, the logic program included.
    void EndGame()
    {
        // A player held longer than the server's 30 s ping limit (a loaded machine) is dropped,
        // and its seat starts it again once the faction is given back; a player that has not
        // joined yet when the server ends never learns of the end, and its seat waits on. So
        // the server ends once each seat's latest player has joined.
        for (E2ETest::SeatProcess* seat : {seats.back().get(), kelmites.back().get()})
            EXPECT_TRUE(WaitUntil([&] { return SeatPlayerJoined(*seat); }, replyMs))
                << "the seat's latest player joins\n" << SeatTail(*seat);
        EXPECT_EQ(TerminateAndWait(), 0);
        for (E2ETest::SeatProcess* seat : {seats.back().get(), kelmites.back().get()})
            EXPECT_EQ(seat->Wait(exitMs), 0) << seat->ErrorText() << SeatTail(*seat);
        EXPECT_TRUE(WaitUntil([&] { return RunProcesses(root).empty(); }, exitMs)) << "no process of the run is left";
        EXPECT_TRUE(WaitUntil([&] { return E2ETest::ProcessesOfProgram(Sample()).empty(); }, exitMs))
            << "no logic program is left";
    }

    /// The seat's player runs and has joined since the seat last started it.
    static bool SeatPlayerJoined(const E2ETest::SeatProcess& seat)
    {
        if (seat.ClientProcess() == 0)
            return false;
        const std::string out = seat.OutputText();
        const auto count = [&](const std::string& what) {
            std::size_t n = 0;
            for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + what.size()))
                ++n;
            return n;
        };
        return count("] Game has begun\n") > count("ai_seat: the client program ended while its server plays on");
    }
    /// The end of a seat's standard output, where its restarts and its player's last lines are.
    static std::string SeatTail(const E2ETest::SeatProcess& seat)
    {
        const std::string out = seat.OutputText();
        return out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    }
    fs::path Vantor() const { return root / "tree" / "client" / "vantor"; }
    /// The per-user folder of the regular seat's AI player; the Nexus player's is the server's.
    fs::path SeatDocuments() const { return root / "seat" / "documents"; }
    fs::path TokenFile() const { return root / "seat" / "regular.token"; }
    /// The Kelmite seat's AI player's per-user folder and token file.
    fs::path KelmiteDocuments() const { return root / "kelmite" / "documents"; }
    fs::path KelmiteTokenFile() const { return root / "kelmite" / "kelmite.token"; }
    /// The sample logic program in the client's tree, which the Kelmite player launches.
    fs::path Sample() const { return root / "tree" / "client" / "KelmiteLogic" / "Client"; }

    /// Starts the regular seat with its token file in its run folder (run n), as a new faction or back.
    E2ETest::SeatProcess* Seat(const std::vector<std::string>& extra)
    {
        return StartSeat(seats, "seat", SeatDocuments(), TokenFile(), extra);
    }
    /// The same for the Kelmite seat ("--kelmite" and then extra).
    E2ETest::SeatProcess* KelmiteSeat(std::vector<std::string> extra)
    {
        extra.insert(extra.begin(), "--kelmite");
        return StartSeat(kelmites, "kelmite", KelmiteDocuments(), KelmiteTokenFile(), extra);
    }
    E2ETest::SeatProcess* StartSeat(std::vector<std::unique_ptr<E2ETest::SeatProcess>>& runs, const std::string& name,
                                    const fs::path& documents, const fs::path& tokenFile,
                                    const std::vector<std::string>& extra)
    {
        std::vector<std::string> args{"--token-file", tokenFile.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        runs.push_back(std::make_unique<E2ETest::SeatProcess>());
        return runs.back()->Start(QV_AI_SEAT_PATH, server->BasePort(), Vantor(),
                                  root / name / ("run" + std::to_string(runs.size())), args, documents)
                   ? runs.back().get()
                   : nullptr;
    }
    /// The logic program the Kelmite player's client runs now; 0 when none runs.
    std::int32_t SampleProcess() const
    {
        const std::int32_t client = kelmites.empty() ? 0 : kelmites.back()->ClientProcess();
        return client ? E2ETest::ChildOfProgram(client, "Client") : 0;
    }
    /// The server's Nexus player; 0 when none runs.
    std::int32_t NexusProcess() const { return E2ETest::ChildOfProgram(server->ProcessId(), "vantor"); }

    /// The messages of the client logs below folder that were not there before (known).
    static std::vector<std::string> NewClientMessages(const fs::path& folder, const std::set<fs::path>& known)
    {
        std::vector<std::string> out;
        for (const fs::path& log : E2ETest::ClientLogs(folder))
            if (!known.count(log)) {
                const std::vector<std::string> messages = E2ETest::LogMessagesOf(log);
                out.insert(out.end(), messages.begin(), messages.end());
            }
        return out;
    }
    static std::set<fs::path> KnownLogs(const fs::path& folder)
    {
        const std::vector<fs::path> logs = E2ETest::ClientLogs(folder);
        return {logs.begin(), logs.end()};
    }
    /// Waits until a new client log below folder has a message that starts with text.
    static bool WaitForClient(const fs::path& folder, const std::set<fs::path>& known, const std::string& text, int ms)
    {
        return WaitUntil([&] {
            for (const std::string& m : NewClientMessages(folder, known))
                if (m.rfind(text, 0) == 0)
                    return true;
            return false;
        }, ms);
    }

    /// The console program in batch mode against base port base.
    HelmdeskTest::BatchResult Console(std::uint16_t base, const std::vector<std::string>& command)
    {
        std::vector<std::string> args{"-p", std::to_string(base)};
        args.insert(args.end(), command.begin(), command.end());
        HelmdeskTest::BatchResult r = HelmdeskTest::RunBatch(args, replyMs);
        consoleOutput += r.output + r.error;
        return r;
    }

    /// The snapshots now in the server's folder, newest first, as read.
    std::vector<Snapshot> Snapshots() const
    {
        std::vector<Snapshot> out;
        for (unsigned n = 0; n < 10 && fs::exists(server->SnapshotPath(n)); ++n)
            out.push_back(ReadSnapshot(server->SnapshotPath(n)));
        return out;
    }

    /// The raw text of the game logs below a per-user folder (the seat's AI player's when none is
    /// named): read without parsing, as the hold below must be quick even in a sanitizer build.
    std::string SeatLogText(const fs::path& documents = {}) const
    {
        std::string text;
        for (const fs::path& p : E2ETest::ClientLogs(documents.empty() ? SeatDocuments() : documents))
            text += FileSystemTest::ReadFile(p);
        return text;
    }
    /// How often the Kelmite player's game logs hold text.
    std::size_t KelmiteCount(const std::string& text) const
    {
        const std::string all = SeatLogText(KelmiteDocuments());
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    /// The seat's AI player logged the message (a whole message column starts with the tab).
    bool SeatSaw(const std::string& message) const { return SeatLogText().find("\t" + message) != std::string::npos; }
    /// The seat's AI player asked for the end of round r.
    bool SeatRequestedIn(unsigned r) const
    {
        const std::string text = SeatLogText();
        const std::size_t begun = text.find("\tBegin round " + std::to_string(r) + ",0");
        return begun != std::string::npos && text.find("\tAI: all done. requesting new round", begun) != std::string::npos;
    }
    /// The last round the seat's AI player began; 0 before its first.
    unsigned SeatRound() const
    {
        const std::string text = SeatLogText();
        const std::size_t begun = text.rfind("\tBegin round ");
        return begun == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(text.substr(begun + 13)));
    }
    /// Holds a round open: the AI players would end a round within a moment, so the seat's is
    /// stopped (SIGSTOP) once it has asked for the end of round r - 1 or begun round r. A round ends by every
    /// player's request: the round held is the last one the stopped player began, or the next
    /// one when it had asked for that one's end too (it may have been the last to ask, and
    /// quick). When that is not r or r + a multiple of step, the player goes on and the next
    /// such round is tried, up to three times. Returns the round held (0: none) once the server
    /// is in its command phase. ReleaseSeatPlayer lets the round end.
    unsigned HoldRound(unsigned r, unsigned step)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!WaitUntil([&] { return SeatRound() >= r || SeatRequestedIn(r - 1); }, 3 * replyMs) || !HoldSeatPlayer())
                return 0;
            const unsigned seen = SeatRound();
            const unsigned held = SeatRequestedIn(seen) ? seen + 1 : seen;
            if (held >= r && (held - r) % step == 0)
                return WaitForCommandPhase(held) ? held : 0;
            ReleaseSeatPlayer();
            r = held < r ? r : held + step - (held - r) % step;
        }
        return 0;
    }
    /// Waits until the server is in the command phase of round r, which its r-th commit began.
    bool WaitForCommandPhase(unsigned r)
    {
        return WaitUntil([&] {
            const std::vector<std::string> m = server->LogMessages();
            const std::regex commit(committed);
            auto after = std::find_if(m.begin(), m.end(), [&, n = 0u](const std::string& line) mutable {
                return std::regex_match(line, commit) && ++n == r;
            });
            return after != m.end() &&
                   std::find(after, m.end(), "Changing RuntimeConfig::phase to CommandPhase with time window -1") != m.end();
        }, 3 * replyMs);
    }
    /// Stops the seat's AI player (SIGSTOP) until ReleaseSeatPlayer or the test's end.
    bool HoldSeatPlayer()
    {
        for (const auto& [pid, p] : RunProcesses(SeatDocuments()))
            if (p.commandLine.rfind(Vantor().string() + " ", 0) == 0 && ::kill(pid, SIGSTOP) == 0) {
                held = pid;
                return true;
            }
        return false;
    }
    void ReleaseSeatPlayer()
    {
        if (held > 0)
            ::kill(held, SIGCONT);
        held = 0;
    }

    /// The Kelmite player's runs of the first game (a start turned away at its login leaves a log
    /// of no rounds): its client instructed the kelmites in every round it played from the first
    /// with units.
    void ExpectKelmitesPlayed()
    {
        std::size_t played = 0;
        for (const fs::path& log : E2ETest::ClientLogs(KelmiteDocuments())) {
            std::vector<unsigned> begun; // the rounds the client began, in order
            std::set<unsigned> instructed;
            for (const std::string& m : E2ETest::LogMessagesOf(log)) {
                if (m.rfind("Begin round ", 0) == 0)
                    begun.push_back(static_cast<unsigned>(std::stoul(m.substr(12))));
                else if (m == "All kelmites instructed" && !begun.empty())
                    instructed.insert(begun.back());
            }
            if (instructed.empty())
                continue;
            played += begun.size();
            for (std::size_t i = 0; i + 1 < begun.size(); ++i) // the last round ended with the game
                if (begun[i] >= *instructed.begin()) {
                    EXPECT_TRUE(instructed.count(begun[i])) << log << ": round " << begun[i] << " had no instructions";
                }
        }
        EXPECT_GE(played, 2u) << "the kelmites were never instructed";
    }
    /// The Kelmite seats' output: the sample's line per round goes there.
    std::string KelmiteOutput() const
    {
        std::string out;
        for (const auto& run : kelmites)
            out += run->OutputText();
        return out;
    }
    /// The Kelmite units the sample counted in each round of an output, in order.
    static std::vector<std::size_t> KelmiteCounts(const std::string& out)
    {
        std::vector<std::size_t> counts;
        const std::regex line(R"(round \d+,\d+: (\d+) units)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
            counts.push_back(std::stoul((*it)[1]));
        return counts;
    }
    /// One soak report line: the server's time per round over the last 100 rounds it logged, and
    /// the Kelmite units the sample counted last.
    void ReportServerTime(std::size_t done)
    {
        const std::regex timed(R"(Round \d+,\d+ took ([0-9.]+) ms of server time)");
        std::vector<double> ms;
        for (const std::string& message : server->LogMessages()) {
            std::smatch m;
            if (std::regex_match(message, m, timed))
                ms.push_back(std::stod(m[1]));
        }
        const std::size_t last = std::min<std::size_t>(ms.size(), 100);
        double sum = 0, most = 0;
        for (std::size_t i = ms.size() - last; i < ms.size(); ++i) {
            sum += ms[i];
            most = std::max(most, ms[i]);
        }
        const std::vector<std::size_t> kelmites = KelmiteCounts(KelmiteOutput());
        std::cout << "soak: " << done << " rounds: server " << (last ? sum / static_cast<double>(last) : 0.0)
                  << " ms a round (mean of the last " << last << ", most " << most << "), "
                  << (kelmites.empty() ? 0 : kelmites.back()) << " Kelmite units" << std::endl;
    }
    /// The most Kelmite units the sample counted in a round, over all runs.
    std::size_t MostKelmites() const
    {
        const std::vector<std::size_t> counts = KelmiteCounts(KelmiteOutput());
        return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    }

    std::vector<std::unique_ptr<E2ETest::SeatProcess>> seats;    ///< the regular seat's runs
    std::vector<std::unique_ptr<E2ETest::SeatProcess>> kelmites; ///< the Kelmite seat's runs
    std::string world;         ///< "'<name>'/<id>" of the game's world
    CryptographicID seatToken, kelmiteToken, nexusToken;
    int held = 0;              ///< the held AI player's process id
    std::string consoleOutput; ///< everything the console program wrote in the run
};

TEST_F(MissionGame, ConsoleSnapshotsLogicFaultsRestartAndTokenFilesOfTheNexusARegularAndAKelmiteSeat)
{
    ASSERT_NO_FATAL_FAILURE(StartGame());
    const fs::path nexusDocuments = server->Documents();
    const unsigned first = HoldRound(1, 1); // the checks of the logins and the console take their time
    ASSERT_NE(first, 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectLogins());

    // Round 1 (or soon after): a listing, an unknown command, a line too long to send.
    const HelmdeskTest::BatchResult listed = Console(server->BasePort(), {"ls", "/Rules"});
    EXPECT_EQ(listed.status, 0) << listed.output << listed.error;
    EXPECT_NE(listed.output.find("\n=\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("\n+"), std::string::npos) << listed.output;
    const HelmdeskTest::BatchResult unknown = Console(server->BasePort(), {"nosuch"});
    EXPECT_EQ(unknown.status, 1) << unknown.output << unknown.error;
    EXPECT_NE(unknown.output.find("\n-"), std::string::npos) << unknown.output;
    // A console's connection is logged before its line runs; its close may be logged later.
    const std::string connected = "RemoteControl: .*: Event::ConnectionEstablished";
    const std::size_t remoteEvents = server->CountLog(connected);
    const HelmdeskTest::BatchResult tooLong = Console(server->BasePort(), {std::string(2000, 'x')});
    EXPECT_EQ(tooLong.status, 1) << tooLong.output << tooLong.error;
    EXPECT_NE(tooLong.error.find("Line too long (2000 characters"), std::string::npos) << tooLong.error;
    EXPECT_EQ(server->CountLog(connected), remoteEvents) << "the console never connected";
    EXPECT_EQ(server->CountLog(".*xxxxxxxxxx.*"), 0u);
    // Where nothing listens the console gives up with 1.
    const std::uint16_t nobody = E2ETest::FreeBasePort();
    ASSERT_NE(nobody, 0);
    EXPECT_EQ(Console(nobody, {"ls", "/Rules"}).status, 1);
    ReleaseSeatPlayer();

    // Round 3 (or the next odd round that can be held): the setting changes over the console and
    // a snapshot is asked for. The periodic snapshots hold even rounds: the one before and the one
    // after it are looked at.
    const unsigned changed = HoldRound(first < 3 ? 3 : first + 1 + first % 2, 2);
    ASSERT_NE(changed, 0u);
    const std::size_t commitsBefore = server->CountLog(committed);
    // The Nexus player killed with SIGKILL: the server starts it again (see backMs).
    const std::int32_t nexus = NexusProcess();
    ASSERT_NE(nexus, 0);
    const std::size_t nexusJoins = server->CountLog(R"(Access to nexus faction permitted\.)");
    const auto nexusKilledAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(nexus, SIGKILL), 0);
    EXPECT_NE(E2ETest::WaitForAnotherProcess([&] { return NexusProcess(); }, nexus, backMs), 0)
        << "no Nexus player within " << backMs << " ms of the kill";
    ReportSince("nexus_relaunch_ms", "the Nexus player started again", nexusKilledAt);
    const HelmdeskTest::BatchResult set = Console(server->BasePort(), {"set", "/Rules/bombsExplodeWhenDestroyed", "false"});
    EXPECT_EQ(set.status, 0) << set.output << set.error;
    const HelmdeskTest::BatchResult saved = Console(server->BasePort(), {"/IO/autoSaveNow"});
    EXPECT_EQ(saved.status, 0) << saved.output << saved.error;
    EXPECT_EQ(server->CountLog(committed), commitsBefore) << "the round ended while the console was at work";
    const Snapshot asked = ReadSnapshot(server->SnapshotPath(0));
    EXPECT_EQ(asked.round, changed);
    EXPECT_EQ(asked.Setting("Rules/bombsExplodeWhenDestroyed"), "false");
    // The sample killed in this round is back (see backMs): started again, greeted, the full
    // transfer done. The client's log is read from where it was, as a whole read is slow.
    const std::int32_t killed = SampleProcess();
    ASSERT_NE(killed, 0) << "the Kelmite player runs its logic program";
    const std::vector<fs::path> kelmiteLog = E2ETest::OpenFiles(kelmites.back()->ClientProcess(), "client_", ".log");
    ASSERT_EQ(kelmiteLog.size(), 1u);
    const std::uintmax_t logged = fs::file_size(kelmiteLog[0]);
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    EXPECT_NE(E2ETest::WaitForAnotherProcess([&] { return SampleProcess(); }, killed, backMs), 0)
        << "no logic program within " << backMs << " ms of the kill";
    ReportSince("logic_relaunch_ms", "the logic program started again", killedAt);
    EXPECT_TRUE(WaitUntil([&] {
        const std::string added = ReadFrom(kelmiteLog[0], logged);
        const std::size_t greeted = added.find("\tKelmiteLogic: Peer connected: ");
        return greeted != std::string::npos && added.find("\t Elevating user level", greeted) != std::string::npos;
    }, replyMs)) << "no full transfer after the logic program's restart";
    ReportSince("logic_transfer_ms", "the restarted logic program had the full transfer", killedAt);
    // The Nexus player, back since the round's start, takes its faction back in this round. (A
    // client first connects five seconds after its start: the console and the sample were
    // checked meanwhile.)
    EXPECT_TRUE(server->WaitForLog(R"(Access to nexus faction permitted\.)", replyMs, nexusJoins + 1));
    ReleaseSeatPlayer();

    // The next round begins after the periodic snapshot of this one's end; held, so that no
    // later one renames the snapshots while they are read.
    const unsigned reading = HoldRound(changed + 1, 1);
    ASSERT_NE(reading, 0u);
    EXPECT_GT(server->CountLog(committed), commitsBefore) << "the round of the killed logic program committed";

    // A logic peer that greets the Kelmite player's link with a wrong tag is told so and logged,
    // and nothing changes: the sample stays the one logic program let in.
    {
        const std::int32_t sample = SampleProcess();
        const std::vector<std::string> sampleLine = E2ETest::CommandLineOf(sample);
        ASSERT_EQ(sampleLine.size(), 2u) << "the sample's command line: its program and the link's port";
        const std::size_t mismatches = KelmiteCount("KelmiteLogic: Logic client version mismatch");
        const std::size_t elevated = KelmiteCount(" Elevating user level");
        LogicTest::ScriptedLogicPeer stranger;
        ASSERT_TRUE(stranger.Connect(static_cast<std::uint16_t>(std::stoul(sampleLine[1]))));
        ASSERT_TRUE(stranger.Greet("Vostrel v0.0.0"));
        EXPECT_TRUE(WaitUntil([&] { return !stranger.On(KelmiteProtocol::Channel::versionMismatch).empty(); }, replyMs));
        EXPECT_TRUE(WaitUntil([&] { return KelmiteCount("KelmiteLogic: Logic client version mismatch") > mismatches; },
                              replyMs));
        stranger.Disconnect();
        EXPECT_EQ(KelmiteCount(" Elevating user level"), elevated) << "the stranger was let in";
        EXPECT_EQ(SampleProcess(), sample);
    }
    std::map<std::uint32_t, Snapshot> byRound;
    for (Snapshot s : Snapshots()) {
        EXPECT_TRUE(s.read) << s.file;
        // Copied: the next periodic snapshot renames them all. Round 0 may have one for each
        // seat that left after its join: the newest counts.
        const fs::path copy = root / s.file.filename();
        fs::copy_file(s.file, copy);
        EXPECT_TRUE(OwnerOnly(s.file)) << s.file;
        s.file = copy;
        byRound.emplace(s.round, s);
    }
    // A snapshot of round 0 is there when the seat left after its join before the Nexus player
    // had joined: the last player had gone.
    // The setting was true in every snapshot before the change and is false in every one after.
    std::string rounds, expected = byRound.count(0) ? "0 " : "";
    for (unsigned r = 2; r <= reading; r += 2)
        expected += (r == changed + 1 ? std::to_string(changed) + " " : "") + std::to_string(r) + " ";
    for (const auto& [r, s] : byRound) {
        rounds += std::to_string(r) + " ";
        EXPECT_EQ(s.Setting("Rules/bombsExplodeWhenDestroyed"), r < changed ? "true" : "false") << "round " << r;
    }
    ASSERT_EQ(rounds, expected);
    ASSERT_TRUE(byRound.count(changed - 1) && byRound.count(changed + 1));

    // The tokens: the AI players have theirs in their environments; the seat's is in its file and
    // in every snapshot. The Nexus faction is written only while it owns something.
    ASSERT_NO_FATAL_FAILURE(ReadTokens(7)); // the server, the two seats, the three AI players, the logic program
    ReleaseSeatPlayer();
    for (const auto& [round, s] : byRound) {
        EXPECT_EQ(std::count_if(s.factions.begin(), s.factions.end(), [&](const auto& f) { return !f.nexus; }), 2)
            << round;
        for (const CryptographicID* t : {&seatToken, &kelmiteToken})
            EXPECT_EQ(std::count_if(s.factions.begin(), s.factions.end(), [&](const auto& f) { return f.token == *t; }), 1)
                << "round " << round;
        for (const Snapshot::Faction& f : s.factions)
            EXPECT_TRUE(f.nexus ? f.token == nexusToken : f.token == seatToken || f.token == kelmiteToken) << "round " << round;
    }

    // Every snapshot of the run loads in a fresh offline server whose AI program is a stand-in.
    std::vector<std::unique_ptr<E2ETest::ServerLauncher>> offline;
    for (const auto& [round, s] : byRound) {
        const fs::path folder = root / ("offline" + std::to_string(round));
        fs::create_directories(folder);
        offline.push_back(std::make_unique<E2ETest::ServerLauncher>(folder, QV_SERVER_PATH, QV_E2E_DATA_PATH));
        FileSystemTest::WriteFile(offline.back()->UserFolder() / "config" / "server.ini", missionSettings);
        fs::copy_file(QV_AI_STUB_PATH, folder / "tree" / "client" / "vantor");
        fs::permissions(folder / "tree" / "client" / "vantor", fs::perms::owner_all);
        ASSERT_TRUE(offline.back()->Start({"--offline", "-l", s.file.string()}));
    }
    std::size_t i = 0;
    for (const auto& [round, s] : byRound) {
        E2ETest::ServerLauncher& o = *offline[i++];
        SCOPED_TRACE("the snapshot of round " + std::to_string(round));
        EXPECT_TRUE(o.WaitForOnline(startMs)) << o.Errors();
        EXPECT_EQ(o.CountLog("Restored world " + Literal(world) + " in round " + std::to_string(round) + ",0"), 1u);
        const bool nexus = std::any_of(s.factions.begin(), s.factions.end(), [](const auto& f) { return f.nexus; });
        EXPECT_EQ(o.CountLog("Loading nexus faction"), nexus ? 1u : 0u);
        const fs::path record = o.Root() / "tree" / "client" / "ai_stub.txt";
        EXPECT_TRUE(WaitUntil([&] { return FileSystemTest::ReadFile(record).find("env aiAccessToken=") != std::string::npos; },
                              replyMs));
        if (nexus) {
            EXPECT_NE(FileSystemTest::ReadFile(record).find("env aiAccessToken=" + TokenTest::Hex(nexusToken) + "\n"),
                      std::string::npos)
                << "the restored Nexus faction keeps its token";
        }
        // The Kelmite faction's units of the file, the seeds at least, are restored.
        const auto kelmite = std::find_if(s.factions.begin(), s.factions.end(), [](const auto& f) { return f.kelmite; });
        ASSERT_NE(kelmite, s.factions.end());
        EXPECT_GE(kelmite->kelmiteUnits, 4u) << "the seeds";
        EXPECT_EQ(o.CountLog("Loading kelmite faction with " + std::to_string(kelmite->kelmiteUnits) + " units"), 1u);
        EXPECT_TRUE(o.Terminate());
        EXPECT_TRUE(o.WaitForExit(exitMs));
        EXPECT_EQ(o.ExitStatus(), 0);
    }
    offline.clear();

    EndGame();
    const Snapshot newest = ReadSnapshot(server->SnapshotPath(0));
    ASSERT_TRUE(newest.read);
    ExpectKelmitesPlayed();

    // The server restores the newest snapshot, the seats take their factions back from their
    // files, the Kelmite player's logic program gets the restored units.
    const std::set<fs::path> nexusLogs = KnownLogs(nexusDocuments);
    const std::set<fs::path> seatLogs = KnownLogs(SeatDocuments());
    const std::set<fs::path> kelmiteLogs = KnownLogs(KelmiteDocuments());
    const std::string tokenText = FileSystemTest::ReadFile(TokenFile());
    const std::string kelmiteTokenText = FileSystemTest::ReadFile(KelmiteTokenFile());
    ASSERT_TRUE(StartOnline({"-a", "0"}));
    EXPECT_TRUE(server->WaitForLog("Restored world " + Literal(world) + " in round " + std::to_string(newest.round) + ",0",
                                   replyMs));
    ASSERT_TRUE(Seat({"--rejoin"}));
    ASSERT_TRUE(KelmiteSeat({"--rejoin"}));
    EXPECT_TRUE(server->WaitForLog(R"(Access to nexus faction permitted\.)", replyMs));
    // The Nexus player, each seat's own rejoin and its AI player's login.
    EXPECT_TRUE(server->WaitForLog(R"(Faction access token recognized\.)", replyMs, 5))
        << seats[1]->ErrorText() << kelmites[1]->ErrorText();
    for (const char* step : {"KelmiteLogic: Peer connected: ", " Elevating user level"})
        EXPECT_TRUE(WaitForClient(KelmiteDocuments(), kelmiteLogs, step, replyMs)) << "the restored game's handshake: " << step;
    // The restored units reach the sample, in its handshake or, when it greeted before the
    // client had them, right after: its first round counts at least the units of the snapshot.
    const auto kelmite = std::find_if(newest.factions.begin(), newest.factions.end(), [](const auto& f) { return f.kelmite; });
    ASSERT_NE(kelmite, newest.factions.end());
    std::vector<std::size_t> restored;
    EXPECT_TRUE(WaitUntil([&] { return !(restored = KelmiteCounts(kelmites.back()->OutputText())).empty(); }, 3 * replyMs));
    EXPECT_GE(restored.empty() ? 0 : restored.front(), kelmite->kelmiteUnits) << "the units of the snapshot";
    EXPECT_TRUE(server->WaitForLog(committed, 3 * replyMs, 2)) << "two more rounds";
    EXPECT_EQ(server->CountLog(R"(Created new faction\.)"), 0u);
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u);
    // Each player plays rounds after the restored one. (The Nexus player may come late: a login
    // while the round is being resolved is refused, and the server starts its player again; the
    // seat's player alone ends rounds meanwhile.)
    for (const auto& [documents, known] : {std::pair{nexusDocuments, nexusLogs}, std::pair{SeatDocuments(), seatLogs},
                                           std::pair{KelmiteDocuments(), kelmiteLogs}})
        EXPECT_TRUE(WaitUntil([&, &documents = documents, &known = known] {
            std::set<unsigned> begun;
            for (const std::string& m : NewClientMessages(documents, known))
                if (m.rfind("Begin round ", 0) == 0 && std::stoul(m.substr(12)) > newest.round)
                    begun.insert(static_cast<unsigned>(std::stoul(m.substr(12))));
            return begun.size() >= 2;
        }, 3 * replyMs)) << documents;
    EXPECT_EQ(FileSystemTest::ReadFile(TokenFile()), tokenText) << "a rejoin leaves the file as it was";
    EXPECT_EQ(FileSystemTest::ReadFile(KelmiteTokenFile()), kelmiteTokenText) << "a rejoin leaves the file as it was";
    EXPECT_TRUE(OwnerOnly(TokenFile()));

    // The restored game plays on until the Kelmites, which gather first, have multiplied.
    EXPECT_TRUE(WaitUntil([&] { return MostKelmites() > 4; }, 3 * replyMs))
        << "the unit count rises above the four seeds:\n" << KelmiteOutput().substr(KelmiteOutput().size() > 2000 ? KelmiteOutput().size() - 2000 : 0);
    EndGame();
    ExpectNoTokenInOutputs();
}

// The soak (ctest label "soak", not in CI): QV_SOAK_ROUNDS rounds (default 1000), each ended by
// the players' requests within its own bound; then the end of the game, the Kelmites instructed
// every round and multiplied, and the tokens as above. Every 100 rounds it prints the server's
// own time per round (its logged time, without the players' thinking) beside the Kelmite unit
// count, so a cost that grows faster than the units shows.
TEST_F(MissionGame, DISABLED_SoakRoundsByRequest)
{
    const char* setting = std::getenv("QV_SOAK_ROUNDS");
    const std::size_t rounds = setting && *setting ? std::stoul(setting) : 1000;
    ASSERT_NO_FATAL_FAILURE(StartGame());
    ASSERT_NO_FATAL_FAILURE(ExpectLogins());
    ASSERT_TRUE(WaitUntil([&] { return SampleProcess() != 0; }, replyMs)) << "the Kelmite player runs its logic program";
    ASSERT_NO_FATAL_FAILURE(ReadTokens(7));
    const auto start = std::chrono::steady_clock::now();
    auto progress = start;
    std::size_t nextReport = 100;
    for (std::size_t done = 0; done < rounds;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the log grows: read it seldom
        const std::size_t now = server->CountLog(committed);
        if (now > done) {
            done = now;
            progress = std::chrono::steady_clock::now();
        }
        ASSERT_TRUE(server->IsRunning()) << "after " << done << " rounds";
        for (E2ETest::SeatProcess* seat : {seats.back().get(), kelmites.back().get()})
            ASSERT_LT(seat->Wait(0), 0) << "a seat ended after " << done << " rounds:\n" << seat->ErrorText();
        ASSERT_LT(std::chrono::steady_clock::now() - progress, std::chrono::milliseconds(3 * replyMs))
            << "round " << done << " did not end";
        if (done >= nextReport) {
            ReportServerTime(done);
            nextReport = done / 100 * 100 + 100;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "soak: " << rounds << " rounds in " << seconds << " s\n";
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u);
    for (const fs::path& documents : {server->Documents(), SeatDocuments(), KelmiteDocuments()})
        EXPECT_TRUE(WaitForClient(documents, {}, "Begin round " + std::to_string(rounds) + ",0", replyMs)) << documents;
    for (unsigned n = 0; n < 10 && fs::exists(server->SnapshotPath(n)); ++n)
        EXPECT_TRUE(OwnerOnly(server->SnapshotPath(n))) << n;
    EndGame();
    ExpectKelmitesPlayed();
    EXPECT_GT(MostKelmites(), 4u);
    ExpectNoTokenInOutputs();
}

} // namespace
