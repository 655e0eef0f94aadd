// console_signal.h - the console's close events as the operating system delivers them here:
// the signals SIGINT, SIGTERM and SIGHUP, taken by one waiting thread instead of a handler.
//
// Promises:
//   1. After BlockConsoleSignals on the main thread (before any other thread starts), the three
//      signals reach no thread asynchronously: every thread inherits the block, so they stay
//      pending until WaitConsoleSignal takes one. Children started by SpawnProcess get a clean
//      signal mask (process.h).
//   2. WaitConsoleSignal takes exactly one pending signal per call; signals arriving while no
//      thread waits stay pending (a second SIGTERM during a shutdown changes nothing).
//   3. EndProcess flushes the standard streams and ends the process with the code at once: no
//      destructors, no atexit handlers, other threads do not run on.
#pragma once

#include <cstdint>

namespace Platform {

/// The console events, numbered as the console control events they stand for.
enum class ConsoleEvent : std::uint32_t {
    Interrupt = 0, ///< SIGINT (Ctrl+C)
    Close = 2,     ///< SIGHUP (the terminal went away)
    Shutdown = 6,  ///< SIGTERM (the system or an operator asks the process to end)
};

/// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (promise 1); false when refused.
bool BlockConsoleSignals() noexcept;

/// Unblocks SIGINT, SIGTERM and SIGHUP in the calling thread; threads started before keep theirs.
bool UnblockConsoleSignals() noexcept;

/// Waits without time limit for one of the three signals and answers its event (promise 2).
ConsoleEvent WaitConsoleSignal() noexcept;

/// Flushes standard output and standard error and ends the process with code (promise 3).
[[noreturn]] void EndProcess(int code) noexcept;

/// CPU seconds the calling thread has used so far (0 when the system does not say).
double ThreadCpuSeconds() noexcept;

} // namespace Platform
