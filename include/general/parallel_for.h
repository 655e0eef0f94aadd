// parallel_for.h - the process's parallel-for over an index range, on the shared worker pool.
//
// ParallelFor(first, end, op) calls op(i) once for every i with first <= i < end and returns when
// all calls are done. Grid, water and Kelmite passes use it; it runs on ParallelLoop::Shared(),
// so the process has one pool and every pass stays visible to ThreadSanitizer.
//
// Promises:
//   1. Every index of the range is passed exactly once; calls for different indices may run at
//      the same time on different threads, in no fixed order. An empty range calls nothing.
//   2. A range of at most one pool block (64 indices) runs on the calling thread, and so does a
//      range shorter than the caller's serialBelow: callers whose indices are cheap give the
//      count below which waking the pool costs more than it saves (measured by bench_parallel_loop).
//   3. Callers on several threads take turns: one range runs on the pool at a time, the others
//      wait for it. A call made from inside an op (a nested range) runs on the calling worker,
//      in index order, instead of waiting for the pool it occupies.
//   4. An exception from op ends the range early: indices not yet started may be skipped, and
//      the first exception is rethrown from ParallelFor once every running call has returned.
// Writes that several calls make to one place (a shared "changed" byte) must be atomics. The
// pool runs one job at a time, so a range must not be started from inside a job that code runs
// on ParallelLoop::Shared() directly (the pool asserts).
#pragma once

#include <cstdint>
#include <type_traits>

namespace System {

/// The range's body in the form the pool runs: op(first, end) for a sub-range.
class RangeBody {
public:
    virtual void Run(std::uint64_t first, std::uint64_t end) = 0; ///< calls the op for first <= i < end

protected:
    ~RangeBody() = default;
};

/// Runs body over [first, end) by promises 1 to 4; body.Run gets disjoint sub-ranges. A range
/// of fewer than serialBelow indices runs on the caller (promise 2).
void ParallelForRange(std::uint64_t first, std::uint64_t end, RangeBody& body, std::uint64_t serialBelow = 0);

/// A list of independent tasks in the form the pool runs.
class TaskBody {
public:
    virtual void Run(std::uint64_t task) = 0; ///< does task number task

protected:
    ~TaskBody() = default;
};

/// Runs body.Run(t) for every 0 <= t < count as one pool run in which each task is one block,
/// so tasks of uneven or large size spread over the threads (promises 1, 3 and 4 hold as for
/// ranges; a single task, or a call from inside a range, runs on the caller in order).
void ParallelForTasks(std::uint64_t count, TaskBody& body);

/// Calls op(i) for every first <= i < end, spread over the shared pool (promises 1 to 4); a
/// range of fewer than serialBelow indices runs on the caller.
template <class F> void ParallelFor(std::uint64_t first, std::uint64_t end, F&& op, std::uint64_t serialBelow = 0)
{
    class Body final : public RangeBody {
    public:
        explicit Body(std::remove_reference_t<F>& f) : f(f) {}
        void Run(std::uint64_t a, std::uint64_t b) override
        {
            for (std::uint64_t i = a; i < b; ++i)
                f(i);
        }

    private:
        std::remove_reference_t<F>& f;
    };
    Body body(op);
    ParallelForRange(first, end, body, serialBelow);
}

/// Calls op(t) for every 0 <= t < count, each call one block of the shared pool.
template <class F> void ParallelTasks(std::uint64_t count, F&& op)
{
    class Body final : public TaskBody {
    public:
        explicit Body(std::remove_reference_t<F>& f) : f(f) {}
        void Run(std::uint64_t t) override { f(t); }

    private:
        std::remove_reference_t<F>& f;
    };
    Body body(op);
    ParallelForTasks(count, body);
}

} // namespace System
