// thread.h - thread objects that run a virtual ThreadMain, with a cooperative stop.
//
// System::Thread runs the ThreadMain of a System::ThreadMainObject on a new thread.
// System::ThreadObject is a thread body with its own embedded thread. terminate() cannot kill a
// thread on this system: it asks the thread to stop, wakes the blocking call it is in (its next
// semaphore wait or pipe read then throws System::ThreadStopRequest, which the entry catches),
// and joins it within stopTimeoutMs. A body that neither blocks nor returns within the bound is
// left running detached. Derived thread objects should stop their thread in their own destructor,
// before their members go away.
#pragma once

#include <atomic>
#include <cstdint>

#include "include/general/thread_stop.h"
#include "platform/thread.h"

namespace System {

/// Anything that runs as a thread body.
class ThreadMainObject {
public:
    virtual void ThreadMain() = 0; ///< the body; returns when the thread's work is done

protected:
    ~ThreadMainObject() = default;
};

/// One native thread running a ThreadMainObject.
class Thread {
public:
    static constexpr std::int64_t stopTimeoutMs = 1000; ///< bound of the join in terminate()

    Thread() = default;
    virtual ~Thread(); ///< terminate()
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Stops whatever thread is attached, then runs object->ThreadMain() on a new thread. A failed
    /// creation leaves the thread not running and reports nothing.
    void Start(ThreadMainObject* object);
    /// Stops the attached thread (request, wake-up, join within stopTimeoutMs) and detaches it.
    /// Does nothing without a thread; on the thread itself it requests the stop and detaches the
    /// thread, which from then on no longer touches this object.
    void terminate();
    /// Waits without time limit for the attached thread to end; at once when it is not running.
    void awaitCompletion();

    bool IsRunning() const { return running.load(); } ///< the body has not returned yet
    bool IsAttached() const { return handle != nullptr; } ///< a thread is attached (maybe ended)

    /// True when the calling thread was asked to stop (for bodies that poll instead of blocking).
    static bool StopRequested() { return Platform::CallingThreadStopRequested(); }

protected:
    void Launch(); ///< creates the native thread for `object`

private:
    static void ThreadEntry(void* self); ///< common entry of every thread

    Platform::ThreadHandle handle;     ///< the native thread, null when none is attached
    std::atomic<bool> running{false};  ///< true from Start until the body returns
    ThreadMainObject* object = nullptr; ///< the body the thread runs
};

/// A thread body with its own thread; never runs two threads at once.
class ThreadObject : public ThreadMainObject, public Thread {
public:
    ThreadObject() = default;
    ~ThreadObject() override = default; ///< terminate() through ~Thread

    /// Starts the embedded thread on this object unless it is already running.
    void Start();
};

} // namespace System
