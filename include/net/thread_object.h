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
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "include/general/semaphore.h"

namespace TCP {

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
};

} // namespace TCP
