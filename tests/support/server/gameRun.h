// gameRun.h - what an end-to-end test of a played game reads of the run from outside its
// processes, and the seat tool as a child of the test:
//   - processes (/proc): children, command lines, environment values, the files they hold open;
//   - sockets (/proc/net/tcp, tcp6, udp, udp6 matched to the processes' descriptors), and which of
//     them listen or could send off loopback;
//   - game logs of any program: records with their round, client and message columns;
//   - world files: the round ("RNDN") and the settings lines ("VARC") of a snapshot and its
//     factions (the Nexus mark "NEXU", the access token "ACTK", a Kelmite faction's units
//     "TECH"), read by a reader of its own so that a fault of the server's chunk code cannot hide
//     in the check;
//   - a settings file the server rewrote: every setting with the persistence class its comment
//     block names;
//   - SeatProcess: tools/ai_seat as a child: seating an AI player with a per-user folder, or
//     with any arguments and environment additions.
//
// Promises:
//   1. The readers only read (files below /proc and the test's folders) and never throw: what
//      cannot be read gives an empty result or a fault text.
//   2. Every wait is bounded by its argument; SeatProcess's destructor kills the seat's client
//      program and then the seat, so a failed test leaves no AI player behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/uniqueID/uniqueID.h"

namespace E2ETest {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- processes

/// Every running process, ascending.
std::vector<std::int32_t> RunningProcesses();
/// The running processes whose program (a file mapped into them, as /proc/<pid>/maps lists) is
/// exe, ascending.
std::vector<std::int32_t> ProcessesOfProgram(const fs::path& exe);
/// The running processes whose parent is pid, ascending.
std::vector<std::int32_t> ChildProcesses(std::int32_t pid);
/// The first running child of parent whose program (a file mapped into it) has this file name;
/// 0 when there is none.
std::int32_t ChildOfProgram(std::int32_t parent, const std::string& fileName);
/// Waits at most ms until find names a process other than old; that process, or 0.
std::int32_t WaitForAnotherProcess(const std::function<std::int32_t()>& find, std::int32_t old, int ms);
/// The command line of a running process, its program first; empty when it is gone.
std::vector<std::string> CommandLineOf(std::int32_t pid);
/// That command line as one text, each part followed by a blank.
std::string CommandTextOf(std::int32_t pid);
/// The value of name in a running process's environment; none when absent or gone.
std::optional<std::string> EnvironmentValue(std::int32_t pid, const std::string& name);
/// The files a process holds open whose name starts with prefix and ends with suffix.
std::vector<fs::path> OpenFiles(std::int32_t pid, const std::string& prefix, const std::string& suffix);
/// True while the process exists and is not a zombie.
bool ProcessRuns(std::int32_t pid);

// ---------------------------------------------------------------- sockets

/// One socket a process holds, as the kernel's tables show it.
struct ProcessSocket {
    std::int32_t pid = 0;
    std::string table;  ///< "tcp", "tcp6", "udp" or "udp6"
    std::string local;  ///< "address:port", hexadecimal in the kernel's byte order
    std::string remote; ///< the same; zeros when not connected
    std::string state;  ///< "0A" listening, "01" connected, "07" a UDP socket without peer
};

/// The sockets the processes hold (inet sockets only; the others have no address).
std::vector<ProcessSocket> SocketsOf(const std::vector<std::int32_t>& pids);
/// A table's address is 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104.
bool IsLoopbackEndpoint(const std::string& endpoint);
/// A table's address is all zeros (no peer; as a local address: every interface).
bool IsUnspecifiedEndpoint(const std::string& endpoint);
/// A text for every socket that reaches off loopback: a TCP socket listening, or a UDP socket
/// bound, on an address that is not loopback (a socket bound to loopback sends nothing off it),
/// and any socket whose peer is not loopback. Empty when there is none.
std::vector<std::string> OffLoopback(const std::vector<ProcessSocket>& sockets);

// ---------------------------------------------------------------- game logs

/// One record of a game log (the server's or a client's).
struct LogRecord {
    std::string round;   ///< "3,0"
    std::string phase;   ///< "CommandPhase"
    std::string client;  ///< "<faction id>:'<name>'", "[no faction]:'<name>'" or empty
    std::string message;
};
/// The records of a game log, in order; empty when it cannot be read.
std::vector<LogRecord> ReadLogRecords(const fs::path& log);
/// The message column of those records.
std::vector<std::string> LogMessagesOf(const fs::path& log);
/// Waits at most ms until a game log holds count records with exactly this message.
bool WaitForMessage(const fs::path& log, const std::string& message, int ms, std::size_t count = 1);
/// The faction id of a client column ("20e641fa:'seat'" gives "20e641fa").
std::string FactionOf(const std::string& client);
/// The client game logs below a per-user documents folder (any profile), in name order.
std::vector<fs::path> ClientLogs(const fs::path& documents);
/// Writes the last lines messages of every client game log below the documents folders to the
/// error output, for a failed test.
void ReportClientLogs(const std::vector<fs::path>& documents, std::size_t lines);

// ---------------------------------------------------------------- world files and settings

/// What a world file says of its round, its settings and its factions.
struct SnapshotFacts {
    struct Faction {
        bool nexus = false;    ///< the group holds "NEXU"
        CryptographicID token; ///< "ACTK"; zeros when absent
        bool kelmite = false;  ///< the group holds a Kelmite grid id ("TFGI")
        std::size_t kelmiteUnits = 0; ///< the unit records of "TECH"
    };
    std::string fault;       ///< empty when the file read whole and held a world group
    std::uint32_t round = 0; ///< "RNDN"
    std::uint32_t subRound = 0;
    std::vector<std::pair<std::string, std::string>> settings; ///< the "VARC" lines: path, value
    std::vector<Faction> factions;                             ///< the faction groups, in order

    /// The value of a setting ("Rules/roundTimer"); empty when it is not there.
    std::string Setting(const std::string& path) const
    {
        for (const auto& [name, value] : settings)
            if (name == path)
                return value;
        return {};
    }
};
/// Reads a world file's chunk tree and its world group.
SnapshotFacts ReadSnapshot(const fs::path& file);
/// The snapshot series (see ServerLauncher::SnapshotPath) by round, the newest of a round.
/// While the server rotates the series a file may be missing or not yet whole for a moment:
/// faults gets the path and fault of each file that did not read, which is left out.
std::map<std::uint32_t, SnapshotFacts> ReadSnapshots(const std::vector<fs::path>& series,
                                                     std::vector<std::string>& faults);

/// One setting of a settings file the server wrote.
struct WrittenSetting {
    std::string path;    ///< folder/name without a leading "/", as the world files name it
    int persistence = 0; ///< 1 to 4 from its comment block; 0 when the block names no class
    std::string value;
};
/// The settings of a settings file the server wrote (with comment blocks), below folder (""
/// for the top of the tree); a file it has not rewritten gives settings of class 0.
std::vector<WrittenSetting> ReadWrittenSettings(const fs::path& file, const std::string& folder);

// ---------------------------------------------------------------- the seat tool

/// tools/ai_seat as a child of the test. Its own folder holds its output ("stdout.txt",
/// "stderr.txt") and, for a seat of a game, its per-user documents folder ("documents", the AI
/// player's logs below it) unless the game names another.
class SeatProcess {
public:
    SeatProcess() = default;
    ~SeatProcess() { Kill(); }
    SeatProcess(const SeatProcess&) = delete;
    SeatProcess& operator=(const SeatProcess&) = delete;

    /// Starts the seat in folder (created) with these arguments and "NAME=value" environment
    /// additions. False when the start failed.
    bool Start(const fs::path& seatProgram, const fs::path& folder, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});
    /// Starts the seat for the server at basePort with the client program vantor, in folder, its
    /// per-user folder (documents, or the folder's "documents" when empty) and the loopback-only
    /// setting in its environment; extra arguments follow. False when the start failed.
    bool Start(const fs::path& seatProgram, std::uint16_t basePort, const fs::path& vantor, const fs::path& folder,
               const std::vector<std::string>& extra = {}, const fs::path& documents = {});
    bool Started() const { return pid > 0; }
    std::int32_t ProcessId() const { return pid; }
    /// The client program the seat started and still runs; 0 when there is none.
    std::int32_t ClientProcess() const;
    fs::path Documents() const { return documents; }
    fs::path Output() const { return folder / "stdout.txt"; }
    fs::path Errors() const { return folder / "stderr.txt"; }
    std::string OutputText() const;
    std::string ErrorText() const;

    /// Asks the seat to end (SIGTERM, which it passes on to its client program).
    bool RequestEnd();
    /// Waits at most ms for the seat's end; its exit status (128 + the signal that ended it),
    /// kept for later calls; -1 while it runs.
    int Wait(std::uint32_t ms);
    /// Kills the client program and then the seat, whatever still runs.
    void Kill();

private:
    bool Ended() const { return status >= 0; }

    std::int32_t pid = 0;
    std::int32_t status = -1;
    fs::path folder;
    fs::path documents;
};

} // namespace E2ETest
