// emulation.h - the tests that cannot pass under a user-mode emulator, for reasons of the
// emulator and not of the program. The runner says that it runs the suites under one
// (QV_EMULATED=1, set by the x86 test preset); exactly those tests then skip, each with its reason.
// 1. Natively nothing skips: the variable is unset or another value than "1".
// 2. The reason names what the emulator does differently, so a skip in a report explains itself.
// 3. Bounds of time that stand for a rate of the program widen under emulation by
//    EmulatedTimeScale and stay as written natively.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace TestSupport {

/// True when the runner said that the suites run under a user-mode emulator.
inline bool Emulated()
{
    const char* value = std::getenv("QV_EMULATED");
    return value && std::strcmp(value, "1") == 0;
}

/// The factor by which a test widens a bound of time that stands for a rate of the program (a
/// period, a restart delay): an emulator runs every thread several times slower, so such a bound
/// holds only scaled there. 1 natively.
inline double EmulatedTimeScale()
{
    return Emulated() ? 4.0 : 1.0;
}

/// Why a test that signals a many-threaded program skips: qemu queues a signal sent to the whole
/// process on the thread the kernel handed it to, even where that thread blocks it, so the thread
/// that waits for it or would take it may never see it.
inline constexpr const char* processSignalReason =
    "qemu queues a signal sent to the process on the thread the kernel handed it to, where it may be blocked, so the "
    "thread that takes it never sees it";

} // namespace TestSupport

/// Skips the running test under emulation, with the emulator's reason.
#define QV_SKIP_WHEN_EMULATED(reason)                                                                 \
    do {                                                                                              \
        if (TestSupport::Emulated())                                                                  \
            GTEST_SKIP() << "under user-mode emulation: " << (reason);                                \
    } while (0)
