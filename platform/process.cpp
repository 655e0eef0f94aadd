// process.cpp - POSIX implementation of child processes (posix_spawn, waitpid, kill).
#include "platform/process.h"

#include "platform/clock.h"
#include "platform/os.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"

// Starts child processes, watches and reaps them, and signals them, with the pid as the only
// handle. SpawnProcess prepares the strings and pointer arrays before it calls posix_spawn.
// ChildIsRunning and WaitForChild both look through StillRunning, which reaps a child once it
// finds it ended. An exit status can be collected only once, so a caller that needs it must get it
// from WaitForChild before ChildIsRunning or KillChild reaps the child.
extern char** environ;

namespace Platform {

bool SpawnProcess(const std::u16string& program, const std::vector<std::u16string>& arguments,
                  const std::u16string& workingFolder, std::int32_t& pid,
                  const std::vector<std::string>& environment, const ChildStreams& streams) noexcept
{
    pid = 0;
    try {
        // A zero character would cut a path or an argument short: such a start is refused.
        std::string path, folder, output, error;
        if (!ToSystemPath(program, path) || !ToSystemPath(workingFolder, folder) ||
            !ToSystemPath(streams.output, output) || !ToSystemPath(streams.error, error))
            return false;
        std::vector<std::string> args(arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i)
            if (!ToSystemPath(arguments[i], args[i]))
                return false;
        // Holds pointers into args, which must not change until the spawn. program is not added:
        // arguments[0] becomes the child's argv[0].
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        std::vector<std::string> added(environment);
        for (char** e = environ; *e; ++e) {
            const char* equals = std::strchr(*e, '=');
            const std::size_t nameLength = equals ? static_cast<std::size_t>(equals - *e) : std::strlen(*e);
            bool replaced = false;
            // An added entry replaces an inherited one of the same name. For PATH=/bin nameLength
            // is 4: PATH=/opt matches, PATHS=x does not, as its character 4 is not '='.
            for (const std::string& a : added)
                replaced = replaced || (a.size() > nameLength && a.compare(0, nameLength, *e, nameLength) == 0 &&
                                        a[nameLength] == '=');
            if (!replaced)
                envp.push_back(*e);
        }
        for (auto& a : added)
            envp.push_back(a.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        if (posix_spawnattr_init(&attr) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        // A child inherits blocked and ignored signals; an empty mask and default actions let
        // SIGTERM from RequestChildEnd reach it whatever this thread blocks.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // Reads from standard input meet the end of file at once.
        int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int created = O_WRONLY | O_CREAT | O_TRUNC;
        if (rc == 0 && !output.empty())
            rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), created, 0600);
        if (rc == 0 && !error.empty())
            rc = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error.c_str(), created, 0600);
        // Only the three standard streams pass to the child: no sockets or files of this process.
        if (rc == 0)
            rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // File actions run in the order added, so relative output and error paths are opened in
        // this process's current folder, before the change to workingFolder.
        if (rc == 0 && !folder.empty())
            rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        if (rc == 0)
            rc = posix_spawnattr_setsigmask(&attr, &none);
        if (rc == 0)
            rc = posix_spawnattr_setsigdefault(&attr, &all);
        // Without these flags the mask and the default set above are ignored.
        if (rc == 0)
            rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t child = 0;
        if (rc == 0)
            rc = posix_spawn(&child, path.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            // posix_spawn and its helpers return the error code instead of setting errno; it is
            // stored after the cleanup, which could change errno.
            errno = rc;
            return false;
        }
        pid = static_cast<std::int32_t>(child);
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

/// True while the child runs; when it has ended it is reaped, and exitStatus tells how it ended
/// (see WaitForChild), -1 when it was not reaped here.
bool StillRunning(std::int32_t pid, std::int32_t& exitStatus) noexcept
{
    exitStatus = -1;
    // waitpid reads 0 and negative numbers as groups or any child, and would reap one that belongs
    // to another caller.
    if (pid <= 0)
        return false;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
        if (r == pid)
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        return false; // reaped now, or not our child (already reaped)
    }
}

} // namespace

bool ChildIsRunning(std::int32_t pid) noexcept
{
    std::int32_t status = -1;
    return StillRunning(pid, status);
}

bool RequestChildEnd(std::int32_t pid) noexcept
{
    // kill with 0 or a negative pid would signal whole groups of processes.
    return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

void KillChild(std::int32_t pid) noexcept
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait has no time limit; it reaps the child, and its status
    // is dropped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Unlike KillChild this does not reap: the ended child keeps its pid until a later look collects
// it.
bool SendKillSignal(std::int32_t pid) noexcept
{
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

bool WaitForChild(std::int32_t pid, std::uint32_t timeoutMs) noexcept
{
    std::int32_t status = -1;
    return WaitForChild(pid, timeoutMs, status);
}

bool WaitForChild(std::int32_t pid, std::uint32_t timeoutMs, std::int32_t& exitStatus) noexcept
{
    const std::uint64_t perSecond = MonotonicFrequency();
    const std::uint64_t start = MonotonicTicks();
    for (;;) {
        // The look comes before the clock, so a timeout of 0 still checks once. A pid that is not
        // a child of this process counts as ended, with status -1.
        if (!StillRunning(pid, exitStatus))
            return true;
        // Ticks become milliseconds: at 1,000,000,000 per second, 5,000,000 ticks are 5 ms. A
        // frequency of 0 ends the wait after one look instead of dividing by it.
        if (perSecond == 0 || (MonotonicTicks() - start) * 1000u / perSecond >= timeoutMs)
            return false;
        SleepMilliseconds(2); // between looks
    }
}

bool ProcessExists(std::int32_t pid) noexcept
{
    // Signal 0 only checks; EPERM means the process exists but may not be signalled. An ended
    // child not yet reaped still counts as existing.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::int32_t ParentProcessId() noexcept
{
    return static_cast<std::int32_t>(::getppid());
}

} // namespace Platform
