// terminal.cpp - POSIX implementation: termios, ioctl(TIOCGWINSZ), sigaction, a self-pipe, poll.
#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace Platform {

namespace {

termios keptSettings;                       // what the terminal had before EnterRawMode
std::atomic<bool> rawModeActive{false};     // keptSettings are to be put back
std::atomic<std::atomic<bool>*> closeFlag{nullptr}; // set by the close-signal handler
int signalPipe[2] = {-1, -1};               // [0] read end, [1] write end (non-blocking)

void OnCloseSignal(int signal)
{
    const int savedErrno = errno; // a handler must leave errno as it found it
    if (std::atomic<bool>* flag = closeFlag.load())
        flag->store(true);
    unsigned char code = signal == SIGINT ? 0 : signal == SIGHUP ? 2 : 6;
    if (signalPipe[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &code, 1);
    }
    errno = savedErrno;
}

} // namespace

bool IsTerminal(int fd) noexcept
{
    return ::isatty(fd) == 1;
}

unsigned TerminalColumns() noexcept
{
    winsize size{};
    if (::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool EnterRawMode() noexcept
{
    if (rawModeActive.load())
        return true;
    termios settings;
    if (::tcgetattr(STDIN_FILENO, &settings) != 0)
        return false;
    keptSettings = settings;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | ISTRIP);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // Ctrl+C stays the interrupt signal, which the close-signal handler turns into an orderly
    // end; the keys that would stop or dump the process with the terminal still raw are off.
    settings.c_cc[VQUIT] = _POSIX_VDISABLE;
    settings.c_cc[VSUSP] = _POSIX_VDISABLE;
    rawModeActive.store(true);
    // TCSADRAIN keeps what was typed ahead: it becomes the first keys of the raw loop.
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &settings) != 0) {
        rawModeActive.store(false);
        return false;
    }
    return true;
}

void RestoreTerminal() noexcept
{
    if (rawModeActive.exchange(false))
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &keptSettings);
}

bool InstallCloseSignalPipe(std::atomic<bool>* flag) noexcept
{
    if (signalPipe[0] < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        signalPipe[0] = ends[0];
        signalPipe[1] = ends[1];
    }
    closeFlag.store(flag);
    struct sigaction action{};
    action.sa_handler = OnCloseSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}

int CloseSignalPipe() noexcept
{
    return signalPipe[0];
}

int WaitReadable(const int* fds, int count, int timeoutMs) noexcept
{
    if (count < 1 || count > 4)
        return -1;
    pollfd watch[4];
    for (int i = 0; i < count; ++i)
        watch[i] = {fds[i], POLLIN, 0};
    for (;;) {
        const int ready = ::poll(watch, static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue; // a close signal: its byte is on the pipe, seen on the next pass
            return -1;
        }
        if (ready == 0)
            return -2;
        for (int i = 0; i < count; ++i)
            if (watch[i].revents != 0)
                return i;
    }
}

bool WriteStdOut(const char* text, std::size_t length) noexcept
{
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, text, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace Platform
