// thread_stop.h - how a stop request reaches a thread body blocked in the concurrency layer.
//
// System::Thread::terminate asks its thread to stop and wakes it. The blocking call it was in
// (a semaphore wait, a pipe read) then throws System::ThreadStopRequest, which unwinds the body
// back to the thread's entry, running destructors on the way; the entry catches it. The type is
// not a std::exception, so handlers for the library's errors do not swallow it. While another
// exception is already unwinding the stack, the call returns "not done" instead of throwing.
#pragma once

#include <exception>

namespace System {

/// Thrown on a stopped thread by the blocking call it was in; caught by the thread entry.
class ThreadStopRequest {};

namespace Detail {

/// Called by a blocking call that gave way to a stop request: throws ThreadStopRequest unless an
/// exception is already in flight; then returns false so the call can report "not done".
inline bool OnStopRequested()
{
    if (std::uncaught_exceptions() == 0)
        throw ThreadStopRequest{};
    return false;
}

} // namespace Detail
} // namespace System
