// parallel_for.cpp - turn-taking and nesting around the shared pool's execute.
#include "include/general/parallel_for.h"

#include <mutex>

#include "include/general/parallel_loop.h"

namespace System {

namespace {

/// Set on a thread while it runs part of a range, so a nested range does not wait for the pool.
thread_local bool insideRange = false;

/// Callers of different threads take turns on the pool (the pool runs one range at a time).
std::mutex& Turn()
{
    static std::mutex turn;
    return turn;
}

/// Marks the running thread as inside a range for the life of the object.
class InsideRange {
public:
    InsideRange() : previous(insideRange) { insideRange = true; }
    ~InsideRange() { insideRange = previous; }
    InsideRange(const InsideRange&) = delete;
    InsideRange& operator=(const InsideRange&) = delete;

private:
    bool previous;
};

class Forward final : public ParallelLoop::Operator {
public:
    Forward(std::uint64_t first, RangeBody& body) : first(first), body(body) {}
    void operator()(std::uint64_t a, std::uint64_t b, std::uint64_t) override
    {
        InsideRange mark;
        body.Run(first + a, first + b);
    }

private:
    std::uint64_t first;
    RangeBody& body;
};

/// Block k of the run is task k.
class ForwardTasks final : public ParallelLoop::Operator {
public:
    explicit ForwardTasks(TaskBody& body) : body(body) {}
    void operator()(std::uint64_t a, std::uint64_t, std::uint64_t) override
    {
        InsideRange mark;
        body.Run(a / ParallelLoop::defaultBlockSize);
    }

private:
    TaskBody& body;
};

} // namespace

void ParallelForTasks(std::uint64_t count, TaskBody& body)
{
    if (count == 0)
        return;
    if (insideRange || count == 1) {
        InsideRange mark;
        for (std::uint64_t t = 0; t < count; ++t)
            body.Run(t);
        return;
    }
    ForwardTasks forward(body);
    std::lock_guard<std::mutex> lock(Turn());
    ParallelLoop::Shared().execute(&forward, count * ParallelLoop::defaultBlockSize);
}

void ParallelForRange(std::uint64_t first, std::uint64_t end, RangeBody& body, std::uint64_t serialBelow)
{
    if (end <= first)
        return;
    if (insideRange || end - first <= ParallelLoop::defaultBlockSize || end - first < serialBelow) {
        InsideRange mark;
        body.Run(first, end);
        return;
    }
    Forward forward(first, body);
    std::lock_guard<std::mutex> lock(Turn());
    ParallelLoop::Shared().execute(&forward, end - first);
}

} // namespace System
