// terminal.h - the interactive console of a line-mode program: raw key input, the width of the
// output, and the three close signals turned into bytes on a pipe that a key wait also watches.
//
// Promises:
//   1. EnterRawMode keeps the terminal's settings as they were and switches standard input to
//      byte-wise reading without echo (Ctrl+C still interrupts; the quit and suspend keys are
//      off); RestoreTerminal puts the kept settings back. RestoreTerminal is async-signal-safe
//      and may run any number of times (only the first after an EnterRawMode changes anything),
//      so every way out can call it.
//   2. After InstallCloseSignalPipe, SIGINT, SIGTERM and SIGHUP no longer end the process: each
//      stores true into the given flag and writes one byte (the console event code 0, 6 or 2 of
//      console_signal.h) to a pipe whose read end CloseSignalPipe answers. A full pipe drops the
//      byte; the flag is set all the same. A second call keeps the pipe and changes the flag.
//   3. WaitReadable watches up to four descriptors at once and never reads any of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Platform {

/// True when the descriptor is a terminal (0 standard input, 1 standard output).
bool IsTerminal(int fd) noexcept;

/// Columns of the terminal on standard output, 0 when it is no terminal or does not say.
unsigned TerminalColumns() noexcept;

/// Raw input on standard input (promise 1); false when it is no terminal or refused it.
bool EnterRawMode() noexcept;

/// The settings EnterRawMode kept, back on standard input (promise 1).
void RestoreTerminal() noexcept;

/// Installs the handlers of the close signals (promise 2); false when refused.
bool InstallCloseSignalPipe(std::atomic<bool>* flag) noexcept;

/// The read end of the close-signal pipe, -1 before InstallCloseSignalPipe.
int CloseSignalPipe() noexcept;

/// Waits until one of count (at most 4) descriptors is readable, closed or failed; its index,
/// -1 on error, -2 when timeoutMs (not negative) passed first. A negative timeout waits for ever.
int WaitReadable(const int* fds, int count, int timeoutMs) noexcept;

/// Writes all bytes to standard output, retrying short writes; false on error.
bool WriteStdOut(const char* text, std::size_t length) noexcept;

} // namespace Platform
