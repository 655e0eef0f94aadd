// production_pipe.h - a many-producer, one-consumer queue of objects (WorkPipe).
//
// Producers append under a short spin lock and post one wake-up each. The consumer sleeps on the
// pipe's signal until the wake-ups of everything pushed so far are used up, then takes the whole
// batch under the same spin lock (Lock ... Unlock). The strategy S decides how an item moves in:
// Adopt takes over a string's buffer, Swap exchanges contents leaving the caller's object empty.
// The spin lock is taken by an atomic exchange (acquire) and released by an atomic store
// (release); a waiting producer yields the processor while it spins. Any number of threads may
// Push; exactly one consumes. A consumer loop stops by: set its own stop flag, Discard, Wake,
// then wait for the consumer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "include/container/buffer.h"
#include "include/except/assert.h"
#include "include/general/semaphore.h"

/// Work queue from any number of producers to one consumer.
template <class T, class S> class WorkPipe : protected Container::Buffer<T, 0, S> {
    using Base = Container::Buffer<T, 0, S>;

public:
    WorkPipe() = default;
    /// Destroys the signal, then the queued items and the storage.
    ~WorkPipe() override = default;
    WorkPipe(const WorkPipe&) = delete;
    WorkPipe& operator=(const WorkPipe&) = delete;

    /// Producer side: moves item into the queue as S says and posts one wake-up.
    void Push(T& item)
    {
        TakeBusy();
        try {
            Base::Append(item);
        } catch (...) {
            ReleaseBusy();
            throw;
        }
        signal.counter.fetch_add(1);
        signal.post(1);
        ReleaseBusy();
    }

    /// Posts a wake-up without an item (so a consumer notices a stop request).
    void Wake()
    {
        signal.counter.fetch_add(1);
        signal.post(1);
    }

    /// Consumer side: blocks until the wake-ups of all items pushed so far are consumed. On a
    /// thread being stopped it throws System::ThreadStopRequest (false while unwinding).
    bool WaitForWork()
    {
        for (;;) {
            if (!signal.wait())
                return false;
            if (signal.counter.fetch_add(-1) == 1)
                return true;
        }
    }

    /// Consumer side: takes the spin lock for the work on the queued items.
    void Lock()
    {
        TakeBusy();
        locked.store(true, std::memory_order_relaxed);
    }
    /// Consumer side: ends the work on the queued items.
    void Unlock()
    {
        locked.store(false, std::memory_order_relaxed);
        ReleaseBusy();
    }

    /// The first queued item; only legal while locked ("[locked] evaluates to false").
    T* begin()
    {
        QV_ASSERT(locked);
        return Base::first;
    }
    T* end() { return Base::liveEnd; } ///< one past the last queued item

    using Base::Count;
    using Base::IsEmpty;
    using Base::IsNotEmpty;
    using Base::operator[];

    /// Destroys all queued items (inside Lock / Unlock).
    void Clear() { Base::Clear(); }
    /// Destroys all queued items under the spin lock, without Lock (stop paths).
    void Discard()
    {
        TakeBusy();
        Base::Clear();
        ReleaseBusy();
    }

private:
    void TakeBusy()
    {
        for (unsigned spins = 0; busy.exchange(true, std::memory_order_acquire); ++spins) {
            // The consumer may hold the lock for a whole batch: give the processor away.
            if (spins >= 64)
                std::this_thread::yield();
        }
    }
    void ReleaseBusy() { busy.store(false, std::memory_order_release); }

    std::atomic<bool> locked{false}; ///< the consumer is working on the queued items
    std::atomic<bool> busy{false};   ///< the spin lock guarding the buffer
    System::Signal signal;           ///< one unit per wake-up; counter = wake-ups not consumed
};
