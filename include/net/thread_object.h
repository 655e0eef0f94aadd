// thread_object.h - base of every transport thread: peer reader, peer writer, accept loop and
// connection attempt.
//
// A TCPThreadObject runs its ThreadMain on one thread at a time. Threads stop cooperatively:
// their owners make the blocking call return (a socket is shut down and closed, a work pipe is
// woken) and then Join; nothing is ever killed.
// Invariants:
//   1. finished is true at construction and from the moment ThreadMain returns; false from Start.
//   2. The attached thread's id is published before ThreadMain runs (IsSelf holds inside it).
//   3. An object is never destroyed while a thread is attached: the destructor joins.
//   4. Under a ThreadHost the body runs on one of the host's kept threads instead of a new one,
//      with the same promises: the id is published before the body runs, Join returns once the
//      body has returned, and no other body runs on that thread until this object is joined (or
//      destroyed), so IsSelf means what it means on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "include/general/semaphore.h"

namespace TCP {

/// Runs transport thread bodies on threads it keeps (invariant 4). For a process that starts
/// thousands of short connections one after another (a fuzz target connects a peer per input):
/// making and joining a thread cost milliseconds there, more than the connection's work.
class ThreadHost {
public:
    virtual ~ThreadHost() = default;
    /// Runs body on one of its threads that runs nothing else, and says which thread at once.
    virtual std::thread::id Run(std::function<void()> body) = 0;
};

/// Makes host run the bodies of the objects started from now on; null (the default): each
/// Start makes a thread of its own. The host must outlive every object it ran.
void SetThreadHost(ThreadHost* host);

/// A ThreadHost that keeps every thread it made and hands the next body to an idle one.
class KeptThreads final : public ThreadHost {
public:
    KeptThreads() = default;
    ~KeptThreads() override; ///< ends and joins the kept threads (none may be running a body)
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

    std::thread::id Run(std::function<void()> body) override;
    std::size_t ThreadCount(); ///< threads made so far
    /// Threads waiting for a body. A thread whose object was joined is idle a moment later,
    /// once its body has returned; a Run before that makes another thread.
    std::size_t IdleCount();

private:
    struct Kept {
        std::thread thread;
        std::function<void()> body; ///< the next body; empty while idle
        bool busy = false;          ///< holds a body, from Run until it has returned
    };
    void Loop(Kept& kept);

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Kept> threads; ///< a deque: a kept thread's record never moves
    bool ending = false;
};

class TCPThreadObject {
public:
    TCPThreadObject() = default;
    /// Joins an attached thread (the owner has made it end first).
    virtual ~TCPThreadObject();
    TCPThreadObject(const TCPThreadObject&) = delete;
    TCPThreadObject& operator=(const TCPThreadObject&) = delete;

    virtual void ThreadMain() = 0; ///< the thread body

    /// Starts the thread unless one is attached.
    void Start();
    /// Joins and detaches an attached thread; returns at once on the thread itself. A failure to
    /// join goes to the exception hooks.
    void Join();
    bool IsRunning() const { return threadId.load() != std::thread::id(); } ///< a thread is attached
    bool IsFinished() const { return finished.load(); } ///< no body is running
    bool IsSelf() const { return threadId.load() == std::this_thread::get_id(); } ///< on the attached thread
    /// A fatal assertion when the caller is not the attached thread.
    void AssertIsSelf() const;

private:
    std::thread thread;                         ///< the attached thread; touched under joinLock
    std::atomic<std::thread::id> threadId{};    ///< its id; the default id while none is attached
    std::atomic<bool> finished{true};           ///< invariant 1
    System::Semaphore startSemaphore;           ///< holds a new thread until its id is published
    std::mutex joinLock;                        ///< serialises Start and Join

    /// A body run by a ThreadHost (invariant 4), shared with the lambda the host runs: the body
    /// ended, and its thread released for another body by Join.
    struct Hosted {
        std::mutex lock;
        std::condition_variable change;
        bool ended = false;
        bool released = false;
    };
    std::shared_ptr<Hosted> hosted; ///< set from Start to Join under a host; touched under joinLock
    /// Waits for the hosted body's end, then lets its thread go (joinLock held).
    void ReleaseHosted(bool wait);
};

} // namespace TCP
