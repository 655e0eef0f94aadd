// launcher.h - starts the built server program as a child process for end-to-end tests and
// watches it: its own copy of the run-time tree, a per-user folder of its own, a free base port,
// the remote control off and every listening service on loopback only.
//
// The tree below root (a folder of the test's own, removed by the test):
//   tree/server/server                  the program (a hard link to the built one, else a copy)
//   tree/server/config/declaration.xml  from the build, so the server finds its data folder here
//   tree/client/resources/nice          the word lists, from the build
//   documents/                          XDG_DOCUMENTS_DIR of the child
//   documents/My Games/Quorvane/server  the server's per-user folder, seeded from the test data
//                                       tree's "user" folder (its config/server.ini)
//   run<n>/stdout.txt, run<n>/stderr.txt  what the n-th start (from 1) wrote
// Every start adds "-p <base port>" and, unless EnableRemoteControl was called, "--noRemote"
// before its own arguments, and QV_LISTEN_LOOPBACK=1
// to the child's environment. Every wait is bounded by its argument; the destructor kills a
// child that still runs, so a failed test leaves no server behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace E2ETest {

namespace fs = std::filesystem;

class ServerLauncher {
public:
    /// One start: where its output went and, once known, its game log.
    struct Run {
        fs::path output;  ///< standard output
        fs::path error;   ///< standard error
        fs::path gameLog; ///< the game log the server named in its output; known once read (GameLog,
                          ///< the waits, WaitForExit and the next Start read it)
    };

    /// Builds the tree below root from the built server program and the test data tree, and
    /// picks the base port.
    ServerLauncher(const fs::path& root, const fs::path& serverProgram, const fs::path& dataTree);
    ~ServerLauncher();
    ServerLauncher(const ServerLauncher&) = delete;
    ServerLauncher& operator=(const ServerLauncher&) = delete;

    const fs::path& Root() const { return root; }
    fs::path Documents() const { return root / "documents"; }
    /// The server's per-user folder.
    fs::path UserFolder() const { return Documents() / "My Games" / "Quorvane" / "server"; }
    /// The path of automatic snapshot n (0 the newest).
    fs::path SnapshotPath(unsigned n) const;
    std::uint16_t BasePort() const { return basePort; }
    std::uint16_t SessionPort() const { return static_cast<std::uint16_t>(basePort + 1); }

    std::uint16_t RemoteControlPort() const { return static_cast<std::uint16_t>(basePort + 3); }
    /// The next starts leave the remote-control service on (it listens on loopback only).
    void EnableRemoteControl() { remoteControl = true; }

    /// Adds NAME=value to the environment of the next starts (replacing an earlier value).
    void SetEnvironment(const std::string& name, const std::string& value);

    /// Starts the server with the common arguments and then these; false when one still runs or
    /// the start failed. Two starts never fall into one second, so each game log has a name of
    /// its own.
    bool Start(const std::vector<std::string>& arguments = {});
    bool IsRunning();
    std::int32_t ProcessId() const { return pid; }

    /// The starts so far, the current or last one at the back.
    const std::vector<Run>& Runs() const { return runs; }
    /// What the current (or last) start wrote to standard output and standard error.
    std::string Output() const;
    std::string Errors() const;
    /// The game log of the current (or last) start; empty while the server has not named it.
    fs::path GameLog();
    /// The message column of every record of that game log, in order.
    std::vector<std::string> LogMessages();
    /// How many messages of the game log match the regular expression (ECMAScript, whole text).
    std::size_t CountLog(const std::string& pattern);
    /// Waits at most ms milliseconds for count messages that match; false when time ran out or
    /// the server ended without them.
    bool WaitForLog(const std::string& pattern, int ms, std::size_t count = 1);
    /// Waits for the line that says the server is online.
    bool WaitForOnline(int ms);

    /// Sends SIGTERM / SIGKILL; false when there is no child or the signal could not be sent.
    bool Terminate();
    bool Kill();
    /// Waits at most ms for the server to end; true when it has ended, ExitStatus() then gives
    /// its exit code, or 128 plus the signal that ended it.
    bool WaitForExit(int ms);
    std::int32_t ExitStatus() const { return exitStatus; }

private:
    fs::path root;
    fs::path program;
    std::uint16_t basePort = 0;
    std::vector<std::string> environment;
    std::vector<Run> runs;
    std::int32_t pid = 0;
    std::int32_t exitStatus = -1;
    long long lastStartSecond = -1;
    bool remoteControl = false;
};

/// The regular expression (ECMAScript, as the log waits take it) that matches text as it stands.
std::string Literal(const std::string& text);

/// A base port below the ephemeral ports whose next three ports are free as well (session, LAN
/// announcement, remote control): on no TCP or UDP socket of the machine, and bindable on
/// loopback; 0 when none was found in a bounded number of tries.
std::uint16_t FreeBasePort();

} // namespace E2ETest
