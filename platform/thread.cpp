// thread.cpp - POSIX threads with stop requests, wake hooks and processor affinity.
#include "platform/thread.h"

#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <atomic>

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

class ThreadControl {
public:
    ThreadControl(ThreadEntryFunction e, void* a) : entry(e), argument(a)
    {
        stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~ThreadControl()
    {
        // The last reference may be dropped by the thread itself or by a controller that gave
        // up waiting: a thread nobody joined is detached so its resources return at its end.
        if (created && !joined)
            ::pthread_detach(id);
        if (stopEvent >= 0)
            ::close(stopEvent);
    }

    ThreadEntryFunction entry;          ///< the body
    void* argument;                     ///< the body's argument
    pthread_t id{};                     ///< native id, valid when created
    bool created = false;               ///< pthread_create succeeded
    bool joined = false;                ///< pthread_join done (controller side only)
    std::mutex lock;                    ///< guards finished, wake and wakeContext
    std::condition_variable ended;      ///< signalled when finished becomes true
    bool finished = false;              ///< the body has returned
    bool abandoned = false;             ///< the controller gave up waiting
    std::atomic<bool> stop{false};      ///< a stop was requested
    void (*wake)(void*) = nullptr;      ///< hook of the blocking call in progress
    void* wakeContext = nullptr;        ///< its context
    int stopEvent = -1;                 ///< eventfd made readable by a stop request
};

namespace {

thread_local ThreadControl* currentControl = nullptr;

struct StartPacket {
    ThreadHandle control; ///< keeps the control alive for the thread's whole life
};

void* Trampoline(void* raw)
{
    StartPacket* packet = static_cast<StartPacket*>(raw);
    ThreadHandle self = std::move(packet->control);
    delete packet;
    // Held by StartThread until the starter has stored the handle.
    { std::lock_guard<std::mutex> published(self->lock); }
    currentControl = self.get();
    self->entry(self->argument);
    currentControl = nullptr;
    {
        std::lock_guard<std::mutex> guard(self->lock);
        self->finished = true;
    }
    self->ended.notify_all();
    return nullptr;
}

} // namespace

bool StartThread(ThreadHandle& handle, ThreadEntryFunction entry, void* argument) noexcept
{
    handle.reset();
    try {
        ThreadHandle control = std::make_shared<ThreadControl>(entry, argument);
        StartPacket* packet = new StartPacket{control};
        std::unique_lock<std::mutex> publishing(control->lock);
        if (::pthread_create(&control->id, nullptr, &Trampoline, packet) != 0) {
            delete packet;
            return false;
        }
        control->created = true;
        handle = control;
        // From here on the body may run and destroy the object that holds `handle`.
        return true;
    } catch (...) {
        return false;
    }
}

void RequestThreadStop(const ThreadHandle& thread) noexcept
{
    if (!thread)
        return;
    std::lock_guard<std::mutex> guard(thread->lock);
    thread->stop.store(true);
    if (thread->stopEvent >= 0) {
        std::uint64_t one = 1;
        ssize_t n = ::write(thread->stopEvent, &one, sizeof one);
        (void)n;
    }
    if (thread->wake)
        thread->wake(thread->wakeContext);
}

bool JoinThread(const ThreadHandle& thread, std::int64_t timeoutMs) noexcept
{
    if (!thread || !thread->created)
        return true;
    if (thread->joined)
        return true;
    {
        std::unique_lock<std::mutex> guard(thread->lock);
        if (timeoutMs < 0) {
            thread->ended.wait(guard, [&] { return thread->finished; });
        } else if (!thread->ended.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                           [&] { return thread->finished; })) {
            return false;
        }
    }
    // The body has returned; the thread only has its exit left to do.
    ::pthread_join(thread->id, nullptr);
    thread->joined = true;
    return true;
}

void AbandonThread(const ThreadHandle& thread) noexcept
{
    if (!thread)
        return;
    std::lock_guard<std::mutex> guard(thread->lock);
    thread->abandoned = true;
}

void FinishIfAttached(void (*finish)(void*), void* context) noexcept
{
    if (!currentControl) {
        finish(context);
        return;
    }
    std::lock_guard<std::mutex> guard(currentControl->lock);
    if (!currentControl->abandoned)
        finish(context);
}

bool IsCallingThread(const ThreadHandle& thread) noexcept
{
    return thread && thread.get() == currentControl;
}

bool CallingThreadStopRequested() noexcept
{
    return currentControl && currentControl->stop.load();
}

int CallingThreadStopEvent() noexcept
{
    return currentControl ? currentControl->stopEvent : -1;
}

bool OnForkChild(void (*handler)()) noexcept
{
    return ::pthread_atfork(nullptr, nullptr, handler) == 0;
}

WakeHook::WakeHook(void (*wake)(void*), void* context) noexcept : control_(currentControl)
{
    if (!control_)
        return;
    std::lock_guard<std::mutex> guard(control_->lock);
    control_->wake = wake;
    control_->wakeContext = context;
}

WakeHook::~WakeHook()
{
    if (!control_)
        return;
    std::lock_guard<std::mutex> guard(control_->lock);
    control_->wake = nullptr;
    control_->wakeContext = nullptr;
}

std::uint32_t ProcessorCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(::getpid(), sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<std::uint32_t>(count);
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1u;
}

bool PinCallingThread(std::uint64_t index) noexcept
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(::getpid(), sizeof allowed, &allowed) != 0)
        return false;
    const int count = CPU_COUNT(&allowed);
    if (count <= 0)
        return false;
    std::uint64_t wanted = index % static_cast<std::uint64_t>(count);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        if (wanted-- == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) == 0;
        }
    }
    return false;
}

const char* EnvironmentValue(const char* name) noexcept
{
    return name ? std::getenv(name) : nullptr;
}

bool SetEnvironmentValue(const char* name, const char* value) noexcept
{
    if (!name)
        return false;
    return (value ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
}

bool EraseEnvironmentValue(const char* name) noexcept
{
    char* value = name ? std::getenv(name) : nullptr;
    if (!value)
        return false;
    // unsetenv only drops the pointer: the bytes would stay in the block the kernel shows.
    ::explicit_bzero(value, std::strlen(value));
    ::unsetenv(name);
    return true;
}

} // namespace Platform
