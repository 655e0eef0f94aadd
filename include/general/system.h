// system.h - process-wide flags that the library consults while the process goes down.
//
// Both flags start false and are only ever changed from false to true. They are atomics because
// worker threads, destructors and assertion sites read them while another thread sets them.
#pragma once

#include <atomic>

namespace System {

/// The process is going down: destructors skip freeing, worker loops stop. Never cleared.
extern std::atomic<bool> shuttingDown;

/// A fatal assertion report is in progress (set by the first claim of the report). Never cleared.
extern std::atomic<bool> reportingAssertion;

} // namespace System
