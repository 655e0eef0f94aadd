// thread_object.cpp - start with a published id, join with the failure sent to the hooks.
#include "include/net/thread_object.h"

#include <sstream>

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/general/semaphore.h"

namespace TCP {

TCPThreadObject::~TCPThreadObject()
{
    std::lock_guard<std::mutex> guard(joinLock);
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
    if (thread.joinable())
        return;
    finished.store(false);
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
    if (IsSelf())
        return;
    std::lock_guard<std::mutex> guard(joinLock);
    try {
        if (thread.joinable())
            thread.join();
    } catch (const std::exception& e) {
        onException(QV_HERE, e);
    } catch (...) {
        onUnknownException(QV_HERE);
    }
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
