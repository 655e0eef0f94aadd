// consoleProcess.cpp - child processes over fork/exec, files and pseudo-terminals.
#include "tests/support/helmdesk/consoleProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace HelmdeskTest {

namespace {

namespace fs = std::filesystem;

// Starts the console program as a child process and collects what it writes, through files for a
// batch run or through a pseudo-terminal for an interactive one. Both classes prepare arguments
// and paths, fork and exec, and their waits collect the child through Reap(), which bounds the
// time. A positive pid means a child still to be reaped; waiting sets it back to -1, so later
// signals and the destructor leave that number alone. Terminal output gathers in one growing
// string, filled by Drain().
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pointers lead into keep, which must outlive the exec call. They are taken once keep is full,
// since a growing vector would move its strings.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& arguments, std::vector<std::string>& keep)
{
    keep.clear();
    keep.push_back(program);
    keep.insert(keep.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : keep)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

/// Waits up to ms for the child; its exit code (128 + signal when a signal ended it), -1 when
/// it still runs (it is then killed and reaped).
int Reap(int pid, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const int r = ::waitpid(pid, &status, WNOHANG);
        // An exit code of 3 is returned as 3, while an end by signal 9 gives 137.
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0)
            return -1;
        // Checked after waitpid, so even a limit of 0 looks at the child once.
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string FreshFolder()
{
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("helmdesk_test_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(random()));
    fs::create_directories(folder);
    return folder.string();
}

} // namespace

std::string ConsoleProgram()
{
    return QV_HELMDESK_PATH;
}

BatchProcess::BatchProcess(const std::vector<std::string>& arguments) : folder(FreshFolder())
{
    // Built before the fork: in the child of a threaded process a lock held by another thread,
    // such as the allocator's, may never be released.
    std::vector<std::string> keep;
    std::vector<char*> argv = Argv(ConsoleProgram(), arguments, keep);
    const std::string out = folder + "/stdout", err = folder + "/stderr";
    pid = ::fork();
    if (pid == 0) {
        // Reading standard input meets end of file at once, so the program cannot hang waiting for
        // input.
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The signal mask passes through fork and exec; cleared, it cannot hold back a signal that
        // the test sends.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

BatchProcess::~BatchProcess()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // With an error code given, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void BatchProcess::Signal(int signal)
{
    if (pid > 0)
        ::kill(pid, signal);
}

BatchResult BatchProcess::Wait(int ms)
{
    BatchResult result;
    if (pid <= 0)
        return result;
    result.status = Reap(pid, ms);
    pid = -1;
    // Read after the child has ended, so that its last writes are in the files.
    result.output = ReadAll(folder + "/stdout");
    result.error = ReadAll(folder + "/stderr");
    return result;
}

BatchResult RunBatch(const std::vector<std::string>& arguments, int ms)
{
    BatchProcess process(arguments);
    return process.Wait(ms);
}

TerminalProcess::TerminalProcess(const std::vector<std::string>& arguments, unsigned short columns)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return;
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied at
    // once.
    const std::string slaveName = ::ptsname(master);
    slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return;
    // The size is set before the fork, so the program finds the width at its first query.
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ::ioctl(master, TIOCSWINSZ, &size);
    ::tcgetattr(slave, &before);
    std::vector<std::string> keep;
    std::vector<char*> argv = Argv(ConsoleProgram(), arguments, keep);
    pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // After setsid the child has no controlling terminal; this one becomes it, so that keys
        // such as Ctrl-C can reach the program as signals.
        const int tty = ::open(slaveName.c_str(), O_RDWR);
        ::ioctl(tty, TIOCSCTTY, 0);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

TerminalProcess::~TerminalProcess()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}

void TerminalProcess::Type(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The terminal may take fewer bytes than offered; the loop goes on from there, repeats an
        // interrupted write and gives up on any other error.
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void TerminalProcess::Drain(int ms)
{
    pollfd watch{master, POLLIN, 0};
    int timeout = ms;
    while (::poll(&watch, 1, timeout) > 0 && (watch.revents & POLLIN)) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return;
        output.append(buffer, static_cast<std::size_t>(n));
        // Only the first poll waits; after it the loop takes what is ready and ends when nothing
        // is left.
        timeout = 0;
    }
}

bool TerminalProcess::WaitForOutput(const std::string& needle, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The whole output is searched each round, which finds a needle split over two reads or
        // one that came before this call.
        Drain(10);
        if (output.find(needle) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
    }
}

std::string TerminalProcess::Output()
{
    Drain(0);
    return output;
}

std::string TerminalProcess::OutputFrom(std::size_t offset)
{
    Drain(0);
    // An offset at or past the end gives an empty string; substr would throw for one past it.
    return offset < output.size() ? output.substr(offset) : std::string();
}

void TerminalProcess::Signal(int signal)
{
    if (pid > 0)
        ::kill(pid, signal);
}

int TerminalProcess::WaitForExit(int ms)
{
    if (pid <= 0)
        return -1;
    const int status = Reap(pid, ms);
    pid = -1;
    // The slave end held open by this object keeps the last output readable after the child has
    // gone.
    Drain(0);
    return status;
}

termios TerminalProcess::Settings() const
{
    termios now{};
    ::tcgetattr(slave, &now);
    return now;
}

bool SameSettings(const termios& a, const termios& b)
{
    // Comparing field by field leaves out the separate speed fields and any padding, which a
    // memcmp of the whole record would include.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

} // namespace HelmdeskTest
