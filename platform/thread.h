// thread.h - native threads with a cooperative stop, processor affinity and the environment.
//
// POSIX offers no safe way to kill a thread, so a thread is stopped by request: the request sets
// a flag that the thread's blocking calls watch, and wakes the one call it is blocked in (a
// semaphore wait registers a wake hook; a descriptor read also watches the thread's stop event).
// The controller then joins with a time bound. Threads not started here (the main thread) are
// never asked to stop.
#pragma once

#include <cstdint>
#include <memory>

namespace Platform {

class ThreadControl; ///< shared state of one started thread (opaque)

/// A started thread; the control stays alive while either side holds it.
using ThreadHandle = std::shared_ptr<ThreadControl>;

/// Body of a native thread.
using ThreadEntryFunction = void (*)(void* argument);

/// Starts a thread running entry(argument) and stores it in `handle` before entry begins, so the
/// body sees its own handle (and may destroy its owner as soon as it runs). False, with `handle`
/// null, when the thread could not be created.
bool StartThread(ThreadHandle& handle, ThreadEntryFunction entry, void* argument) noexcept;

/// Asks the thread to stop and wakes the blocking call it is in, if any. Never waits.
void RequestThreadStop(const ThreadHandle& thread) noexcept;

/// Waits until the thread has ended; timeoutMs < 0 waits without limit. True when it ended
/// (and was joined); false when it still runs after the bound (it stays attached).
bool JoinThread(const ThreadHandle& thread, std::int64_t timeoutMs) noexcept;

/// Gives up a thread that did not end within a join bound: from now on its
/// FinishIfAttached calls do nothing, so it no longer touches its controller's objects.
void AbandonThread(const ThreadHandle& thread) noexcept;

/// Runs finish(context) on the calling thread unless its controller abandoned it; the check and
/// the call are atomic with respect to AbandonThread. Foreign threads always run it.
void FinishIfAttached(void (*finish)(void*), void* context) noexcept;

/// True when the handle is the calling thread.
bool IsCallingThread(const ThreadHandle& thread) noexcept;

/// True when a stop was requested for the calling thread (always false on foreign threads).
bool CallingThreadStopRequested() noexcept;

/// The calling thread's stop event: a descriptor that becomes readable once a stop is
/// requested; -1 on foreign threads or when it could not be created.
int CallingThreadStopEvent() noexcept;

/// Has handler() run in the child of every later fork of this process, which keeps only the
/// forking thread: state that names another thread is reset there. False when it could not be
/// registered.
bool OnForkChild(void (*handler)()) noexcept;

/// While alive, a stop request for the calling thread calls wake(context) (under the thread's
/// control lock, so the hook's target outlives the call). One hook per thread at a time.
class WakeHook {
public:
    WakeHook(void (*wake)(void*), void* context) noexcept;
    ~WakeHook();
    WakeHook(const WakeHook&) = delete;
    WakeHook& operator=(const WakeHook&) = delete;

private:
    ThreadControl* control_; ///< the calling thread's control, null on foreign threads
};

/// Number of processors the process may run on (its affinity set); at least 1.
std::uint32_t ProcessorCount() noexcept;

/// Pins the calling thread to one processor: the (index mod count)-th of the process's
/// affinity set. False when the system refused.
bool PinCallingThread(std::uint64_t index) noexcept;

/// The value of an environment variable, null when it is not set.
const char* EnvironmentValue(const char* name) noexcept;
/// Sets (null value: removes) an environment variable; call it before other threads read the
/// environment. False when the system refused.
bool SetEnvironmentValue(const char* name, const char* value) noexcept;
/// Overwrites the value's bytes where the environment holds them (for a variable the process
/// started with, the start-up block that /proc/<pid>/environ shows), then removes the variable.
/// False when it was not set.
bool EraseEnvironmentValue(const char* name) noexcept;

} // namespace Platform
