// console_signal.cpp - POSIX implementation: pthread_sigmask, sigwait, _exit, the thread clock.
#include "platform/console_signal.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace Platform {

namespace {

// Blocking, unblocking and waiting all build their set here, so they agree on the same three
// signals.
sigset_t ConsoleSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    ::sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

bool BlockConsoleSignals() noexcept
{
    sigset_t set = ConsoleSignals();
    return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool UnblockConsoleSignals() noexcept
{
    sigset_t set = ConsoleSignals();
    return ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

ConsoleEvent WaitConsoleSignal() noexcept
{
    sigset_t set = ConsoleSignals();
    for (;;) {
        int signal = 0;
        // The signals must already be blocked when this waits; otherwise their default action
        // could end the process instead of sigwait taking them.
        if (::sigwait(&set, &signal) != 0)
            continue; // only EINVAL is possible, and the set is valid
        switch (signal) {
        case SIGINT:
            return ConsoleEvent::Interrupt;
        case SIGHUP:
            return ConsoleEvent::Close;
        // Only SIGTERM gets here, since the set holds no fourth signal.
        default:
            return ConsoleEvent::Shutdown;
        }
    }
}

void EndProcess(int code) noexcept
{
    // _exit skips the stdio clean-up, so text still buffered would be lost without these flushes.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

double ThreadCpuSeconds() noexcept
{
    timespec ts;
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0.0;
    // 1 s and 500000000 ns give 1.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace Platform
