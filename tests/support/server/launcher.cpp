// launcher.cpp - the server as a child process: its tree, its start, its log and its end.
#include "support/server/launcher.h"

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "support/log_doubles.h"
#include "support/remoteControl/listeners.h"
#include "support/temp_folder.h"

namespace E2ETest {

namespace {

using Clock = std::chrono::steady_clock;

// Whole seconds of the system clock rather than the steady one, since Start compares them with the
// second that names a game log.
long long WallSecond()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// The path the first "Logging to '<path>'..." line of the output names; empty when none yet.
fs::path LogPathIn(const std::string& output)
{
    static const std::string head = "Logging to '";
    static const std::string tail = "'...";
    const std::size_t at = output.find(head);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + head.size();
    // The closing quote, the dots and the line end must all be there, so a line the server has
    // only half written gives an empty path instead of a cut one. With "Logging to
    // '/a/b.log'...\n" the result is "/a/b.log".
    const std::size_t end = output.find(tail + "\n", from);
    return end == std::string::npos ? fs::path() : fs::path(output.substr(from, end - from));
}

} // namespace

// Draws a random base up to 50 times and takes the first whose four ports, base to base + 3, are
// all free; 0 when no draw succeeds, which makes Start refuse to run. Nothing stays reserved: the
// trial sockets are closed again before the return.
std::uint16_t FreeBasePort()
{
    // Below the kernel's ephemeral ports (from 32768), so no outgoing connection of another test
    // takes one of the four between this pick and the server's bind; free on every TCP and UDP
    // table, as the shell tests' pick is.
    std::random_device seed;
    std::mt19937 draw(seed());
    // The highest draw uses 32700 to 32703, still below 32768.
    std::uniform_int_distribution<int> bases(20000, 32700);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto base = static_cast<std::uint16_t>(bases(draw));
        bool free = true;
        for (const RemoteControlTest::KernelSocket& s : RemoteControlTest::KernelTables({"tcp", "tcp6", "udp", "udp6"}))
            for (std::uint16_t k = 0; free && k < 4; ++k)
                free = !RemoteControlTest::OnPort(s.local, static_cast<std::uint16_t>(base + k));
        for (std::uint16_t k = 0; free && k < 4; ++k) {
            const int bound = RemoteControlTest::BindLoopback(static_cast<std::uint16_t>(base + k)); // a table read may race a bind
            free = bound != Platform::invalidSocket;
            if (free)
                Platform::CloseSocket(bound);
        }
        if (free)
            return base;
    }
    return 0;
}

// Builds a private tree below root, so that runs write to their own user folder and not to the
// build's. File system errors throw, except for a failed hard link. Port and environment are fixed
// here and shared by every later Start.
ServerLauncher::ServerLauncher(const fs::path& rootFolder, const fs::path& serverProgram, const fs::path& dataTree)
    : root(rootFolder)
{
    const fs::path built = serverProgram.parent_path();
    const fs::path tree = root / "tree";
    fs::create_directories(tree / "server" / "config");
    fs::create_directories(tree / "client" / "resources");
    program = tree / "server" / "server";
    // A hard link cannot cross file systems; the error code keeps that from throwing, and a full
    // copy takes its place.
    std::error_code linkFailed;
    fs::create_hard_link(serverProgram, program, linkFailed);
    if (linkFailed)
        fs::copy_file(serverProgram, program);
    fs::copy_file(built / "config" / "declaration.xml", tree / "server" / "config" / "declaration.xml");
    fs::copy(built.parent_path() / "client" / "resources" / "nice", tree / "client" / "resources" / "nice",
             fs::copy_options::recursive);
    fs::create_directories(UserFolder());
    fs::copy(dataTree / "user", UserFolder(), fs::copy_options::recursive);
    basePort = FreeBasePort();
    SetEnvironment(Platform::loopbackOnlyVariable, "1");
    SetEnvironment("XDG_DOCUMENTS_DIR", Documents().string());
}

ServerLauncher::~ServerLauncher()
{
    if (pid > 0) {
        Platform::KillChild(pid);
        pid = 0;
    }
}

fs::path ServerLauncher::SnapshotPath(unsigned n) const
{
    return UserFolder() / "saves" / "auto" / ("snapshot" + std::to_string(n) + ".qrz");
}

// Replaces the entry of the same name or appends one, so a name occurs once. It takes effect at
// the next Start, as a running child already has its environment.
void ServerLauncher::SetEnvironment(const std::string& name, const std::string& value)
{
    // The "=" belongs to the comparison: setting "A" must not overwrite "AB=1".
    const std::string prefix = name + "=";
    for (std::string& entry : environment)
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            entry = prefix + value;
            return;
        }
    environment.push_back(prefix + value);
}

// Refuses while a child runs or without a port. Each call that gets further adds a run, even when
// the spawn fails, so Output, Errors and GameLog then refer to that failed run.
bool ServerLauncher::Start(const std::vector<std::string>& arguments)
{
    if (IsRunning() || basePort == 0)
        return false;
    // The game log is named by the second: a new start waits for the next one.
    while (WallSecond() == lastStartSecond)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lastStartSecond = WallSecond();
    // Must come before the new run is pushed: GameLog looks only at the last entry of runs and
    // stores the path there.
    GameLog(); // the last run's, while its output is the current one

    Run run;
    // Numbered from 1, so a restart writes to "run2" and leaves the output of "run1" as it was.
    const fs::path folder = root / ("run" + std::to_string(runs.size() + 1));
    fs::create_directories(folder);
    run.output = folder / "stdout.txt";
    run.error = folder / "stderr.txt";
    using Platform::FromUtf8;
    std::vector<std::u16string> argv{u"server", u"-p", FromUtf8(std::to_string(basePort))};
    if (!remoteControl)
        argv.push_back(u"--noRemote");
    for (const std::string& a : arguments)
        argv.push_back(FromUtf8(a));
    exitStatus = -1;
    const bool started =
        Platform::SpawnProcess(FromUtf8(program.string()), argv, FromUtf8(program.parent_path().string()), pid,
                               environment, {FromUtf8(run.output.string()), FromUtf8(run.error.string())});
    runs.push_back(run);
    return started;
}

// Polls without waiting and also collects the end: once the child has exited, its status is kept
// and pid becomes 0, so no later signal can go to a process that reuses the number.
bool ServerLauncher::IsRunning()
{
    if (pid <= 0)
        return false;
    std::int32_t status = -1;
    if (!Platform::WaitForChild(pid, 0, status))
        return true;
    exitStatus = status;
    pid = 0;
    return false;
}

std::string ServerLauncher::Output() const
{
    return runs.empty() ? std::string() : FileSystemTest::ReadFile(runs.back().output);
}

std::string ServerLauncher::Errors() const
{
    return runs.empty() ? std::string() : FileSystemTest::ReadFile(runs.back().error);
}

// Looks the path up in the run's output until it is found, then keeps it in the run. Empty before
// the first start and until the server has printed the line.
fs::path ServerLauncher::GameLog()
{
    if (runs.empty())
        return {};
    if (runs.back().gameLog.empty())
        runs.back().gameLog = LogPathIn(Output());
    return runs.back().gameLog;
}

// Puts a backslash before each regex metacharacter so that CountLog and WaitForLog match the text
// as it stands: "v0.3 (x)" becomes "v0\.3 \(x\)".
std::string Literal(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

std::vector<std::string> ServerLauncher::LogMessages()
{
    std::vector<std::string> out;
    const fs::path log = GameLog();
    if (log.empty())
        return out;
    const std::vector<std::string> lines = LogTest::SplitLines(FileSystemTest::ReadFile(log));
    // Starts at 1, so the log's first line is never taken for a message. Lines that do not split
    // into exactly 11 fields are left out; the message is the last field.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = LogTest::Fields(lines[i]);
        if (fields.size() == 11)
            out.push_back(fields[10]);
    }
    return out;
}

std::size_t ServerLauncher::CountLog(const std::string& pattern)
{
    const std::regex re(pattern);
    std::size_t n = 0;
    // The pattern must match the whole message, not a part of it; for a part, put ".*" around it.
    for (const std::string& m : LogMessages())
        n += std::regex_match(m, re) ? 1 : 0;
    return n;
}

// Rereads the whole log about every 20 ms until count messages match, the server has ended or the
// time is up. The log is read at least once, even with ms 0.
bool ServerLauncher::WaitForLog(const std::string& pattern, int ms, std::size_t count)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Asked before the log is read: a server that writes its message and exits in between is
        // still found running, so the next pass reads the log once more. The other order could
        // miss that last message.
        const bool running = IsRunning();
        if (CountLog(pattern) >= count)
            return true;
        if (!running || Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ServerLauncher::WaitForOnline(int ms)
{
    return WaitForLog(R"(Server [0-9a-f]{8}/Quorvane v0\.3\.28\.352omts is online\.)", ms);
}

// Only sends the request; pid stays set until WaitForExit or IsRunning collects the exit status.
// Kill works the same way.
bool ServerLauncher::Terminate()
{
    return pid > 0 && Platform::RequestChildEnd(pid);
}

bool ServerLauncher::Kill()
{
    return pid > 0 && Platform::SendKillSignal(pid);
}

// True also when no child is left to wait for, and exitStatus then keeps its earlier value. On a
// timeout the child stays owned and can be waited for again.
bool ServerLauncher::WaitForExit(int ms)
{
    if (pid <= 0)
        return true;
    std::int32_t status = -1;
    if (!Platform::WaitForChild(pid, static_cast<std::uint32_t>(ms), status))
        return false;
    exitStatus = status;
    pid = 0;
    GameLog();
    return true;
}

} // namespace E2ETest
