// thread_object.cpp - start with a published id, join with the failure sent to the hooks.
#include "include/net/thread_object.h"

#include <sstream>

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/general/semaphore.h"

namespace TCP {

namespace {

std::atomic<ThreadHost*> threadHost{nullptr};

} // namespace

void SetThreadHost(ThreadHost* host)
{
    threadHost.store(host);
}

// Setting ending under the lock means a thread that has just found nothing to do cannot miss the
// wake-up. The joins run without the lock, because each thread must take it again to leave its
// wait.
KeptThreads::~KeptThreads()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        ending = true;
    }
    wake.notify_all();
    for (Kept& kept : threads)
        kept.thread.join();
}

std::thread::id KeptThreads::Run(std::function<void()> body)
{
    std::unique_lock<std::mutex> hold(lock);
    Kept* idle = nullptr;
    for (Kept& kept : threads)
        if (!kept.busy) {
            idle = &kept;
            break;
        }
    // A new thread blocks on the lock at the top of Loop until Run releases it, so it finds its
    // body already in place.
    if (!idle) {
        idle = &threads.emplace_back();
        idle->thread = std::thread([this, idle] { Loop(*idle); });
    }
    idle->busy = true;
    idle->body = std::move(body);
    const std::thread::id id = idle->thread.get_id();
    hold.unlock();
    // All kept threads wait on one condition. Waking a single one could pick a thread without a
    // body, which would sleep again and leave this body unrun.
    wake.notify_all();
    return id;
}

std::size_t KeptThreads::ThreadCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return threads.size();
}

std::size_t KeptThreads::IdleCount()
{
    std::lock_guard<std::mutex> hold(lock);
    std::size_t n = 0;
    for (const Kept& kept : threads)
        n += kept.busy ? 0 : 1;
    return n;
}

// A body handed over before ending was set still runs; the thread leaves only when it finds none.
void KeptThreads::Loop(Kept& kept)
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [&] { return ending || kept.body; });
        if (!kept.body)
            return; // ending
        std::function<void()> body = std::move(kept.body);
        // A moved-from std::function may still hold something, and the next wait would then take
        // it for a new body.
        kept.body = nullptr;
        hold.unlock();
        body();
        // What the body captured is destroyed here, outside the lock and before the thread counts
        // as idle.
        body = nullptr;
        hold.lock();
        kept.busy = false;
    }
}

void TCPThreadObject::ReleaseHosted(bool wait)
{
    // Moving empties hosted, so a later Start is possible, while h keeps the record alive through
    // the final notify even if the body's thread drops its share first.
    const std::shared_ptr<Hosted> h = std::move(hosted);
    std::unique_lock<std::mutex> hold(h->lock);
    if (wait)
        h->change.wait(hold, [&] { return h->ended; });
    h->released = true;
    hold.unlock();
    h->change.notify_all();
}

TCPThreadObject::~TCPThreadObject()
{
    std::lock_guard<std::mutex> guard(joinLock);
    if (hosted) {
        ReleaseHosted(!IsSelf()); // on its own thread the body is still running: nothing to wait for
        return;
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach(); // defence: an object destroyed by its own thread
        else
            thread.join();
    }
}

void TCPThreadObject::Start()
{
    std::lock_guard<std::mutex> guard(joinLock);
    // A body that has ended but was not joined still counts as attached, so Start does nothing
    // until Join.
    if (thread.joinable() || hosted)
        return;
    finished.store(false);
    if (ThreadHost* host = threadHost.load()) {
        hosted = std::make_shared<Hosted>();
        // The body touches this object only up to its end; then it waits on the shared record
        // until Join lets its thread go (invariant 4).
        threadId.store(host->Run([this, h = hosted] {
            startSemaphore.waitUninterruptible();
            ThreadMain();
            finished.store(true);
            std::unique_lock<std::mutex> hold(h->lock);
            h->ended = true;
            h->change.notify_all();
            h->change.wait(hold, [&] { return h->released; });
        }));
        startSemaphore.post(1);
        return;
    }
    thread = std::thread([this] {
        startSemaphore.waitUninterruptible(); // until threadId holds this thread's id
        ThreadMain();
        finished.store(true);
    });
    threadId.store(thread.get_id());
    startSemaphore.post(1);
}

void TCPThreadObject::Join()
{
    // This comes before joinLock: another thread may hold that lock while waiting for this one to
    // end, and both would wait forever.
    if (IsSelf())
        return;
    std::lock_guard<std::mutex> guard(joinLock);
    if (hosted) {
        ReleaseHosted(true);
        threadId.store(std::thread::id());
        return;
    }
    try {
        if (thread.joinable())
            thread.join();
    } catch (const std::exception& e) {
        onException(QV_HERE, e);
    } catch (...) {
        onUnknownException(QV_HERE);
    }
    // With the default id stored, IsRunning turns false.
    threadId.store(std::thread::id());
}

void TCPThreadObject::AssertIsSelf() const
{
    const std::thread::id local = std::this_thread::get_id();
    const std::thread::id self = threadId.load();
    if (self == local)
        return;
    std::ostringstream ss;
    ss << local << "!=" << self;
    QV_ASSERT1(self == local, ss.str().c_str());
}

} // namespace TCP
