// process.h - child processes: start one from an argument vector, watch it, end it.
//
// A child is known by its process id. Every function that sees a child end also reaps it
// (collects its exit status), so no ended child stays behind as a zombie. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

/// Where a child's standard output and standard error go: a file path each, created (mode 0600)
/// or emptied; an empty path keeps this process's stream.
struct ChildStreams {
    std::u16string output;
    std::u16string error;
};

/// Starts program (a path, not searched in PATH) with the argument vector arguments (the first
/// is the child's own name), in workingFolder, with standard input from /dev/null and standard
/// output and error as streams names (this process's by default); no other open file passes to it. The child starts
/// with default signal handling and no blocked signals. On success pid is the child's id (> 0);
/// on failure it is 0 (also when a path or an argument holds a zero character). The child's
/// environment is this process's, with each "NAME=value" of environment added (replacing a
/// variable of the same name): secrets passed there stay off the child's command line.
bool SpawnProcess(const std::u16string& program, const std::vector<std::u16string>& arguments,
                  const std::u16string& workingFolder, std::int32_t& pid,
                  const std::vector<std::string>& environment = {}, const ChildStreams& streams = {}) noexcept;

/// True while the child runs; when it has ended it is reaped and false is returned (also for
/// an id that is not, or no longer, a child of this process).
bool ChildIsRunning(std::int32_t pid) noexcept;

/// Asks the child to end (SIGTERM); false when the signal could not be sent.
bool RequestChildEnd(std::int32_t pid) noexcept;

/// Ends the child at once (SIGKILL) and waits until it is reaped.
void KillChild(std::int32_t pid) noexcept;

/// Ends the child at once (SIGKILL) without reaping it: WaitForChild then collects how it ended.
bool SendKillSignal(std::int32_t pid) noexcept;

/// Waits up to timeoutMs for the child to end, reaping it; true when it has ended.
bool WaitForChild(std::int32_t pid, std::uint32_t timeoutMs) noexcept;
/// The same; when this call reaps the child, exitStatus is its exit code (0 to 255) or 128 plus
/// the number of the signal that ended it, as a shell reports it; else -1 (also when the child
/// had been reaped before, or is not a child of this process).
bool WaitForChild(std::int32_t pid, std::uint32_t timeoutMs, std::int32_t& exitStatus) noexcept;

/// True while a process with this id exists (an ended child that is not yet reaped counts).
bool ProcessExists(std::int32_t pid) noexcept;

/// The id of this process's parent; it changes when the parent ends (the child is then adopted).
std::int32_t ParentProcessId() noexcept;

} // namespace Platform
