// consoleLimits.h - the remote-control service's limits on its consoles (remoteControl.h, promise
// 6): the settings of /Server keep them, the service reads them on its accept thread.
//
// They live on this floor so that the settings tree, which writes them, needs nothing of the
// service above it.
// Invariant: the values are atomics; the main thread writes them, the accept thread reads them.
#pragma once

#include <atomic>
#include <cstdint>

namespace RemoteControl {

/// The limits of promise 6, read on the accept thread; the settings of /Server keep them.
struct Limits {
    std::atomic<std::int32_t> maxConsoles{16}; ///< /Server/remoteConsoleLimit
    std::atomic<bool> ownUserOnly{true};       ///< /Server/remoteConsoleOwnUserOnly
};
/// The process's limits (built on first use).
Limits& limits();

} // namespace RemoteControl
