// thread.cpp - thread start, cooperative stop and completion.
#include "include/general/thread.h"

#include "include/except/assert.h"

namespace System {

Thread::~Thread()
{
    terminate();
}

void Thread::ThreadEntry(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    try {
        thread->object->ThreadMain();
    } catch (const ThreadStopRequest&) {
        // The stop request unwound the body: the thread ends normally.
    }
    // A controller that gave up waiting may have destroyed the Thread by now.
    Platform::FinishIfAttached(
        [](void* t) { static_cast<Thread*>(t)->running.store(false); }, thread);
}

void Thread::Launch()
{
    // running is set before the thread exists, so a body that ends at once cannot be
    // overwritten by a late "running" and awaitCompletion right after Start waits for it.
    running.store(true);
    // Once started, the body may already have destroyed this object: only the result is read.
    if (!Platform::StartThread(handle, &ThreadEntry, this))
        running.store(false);
}

void Thread::Start(ThreadMainObject* body)
{
    terminate();
    object = body;
    if (object)
        Launch();
}

void ThreadObject::Start()
{
    if (IsRunning())
        return;
    // A body that already returned may leave its ended thread attached; Start collects it.
    Thread::Start(this);
}

void Thread::terminate()
{
    if (!handle)
        return;
    Platform::RequestThreadStop(handle);
    if (Platform::IsCallingThread(handle)) {
        // A thread cannot wait for itself. It counts as ended at once: detached, and given up
        // so that it no longer touches this object (a body may be destroying its own thread
        // object); it unwinds at its next blocking call.
        Platform::AbandonThread(handle);
        handle.reset();
        running.store(false);
        return;
    }
    // A thread still running after the bound is left detached; it stops at its next wait.
    if (!Platform::JoinThread(handle, stopTimeoutMs))
        Platform::AbandonThread(handle);
    handle.reset();
    running.store(false);
}

void Thread::awaitCompletion()
{
    if (!running.load())
        return;
    if (!handle) {
        QV_FATAL("bad state");
        return;
    }
    Platform::JoinThread(handle, -1);
    handle.reset();
    running.store(false);
}

} // namespace System
