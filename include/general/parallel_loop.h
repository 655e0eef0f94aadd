// parallel_loop.h - a fixed pool of worker threads that runs an index range in blocks of 64.
//
// execute(op, n) runs op over [0, n) and returns when all of it is done. Runs of 64 indices or
// fewer are one call op(0, n, 0) on the calling thread; longer runs are cut into blocks of 64
// (the last one holds the rest) that the workers take in counter order, each block one call
// op(first, end, workerIndex) with workerIndex 0..N-1. The calling thread runs no block itself
// and sleeps on a blocking pipe until the last worker to finish writes a token. Threads are
// created once and reused; a run allocates nothing.
//
// The process's pool (Shared) has one worker per processor this process may run on, or the
// number in the environment variable "NUMBER_OF_PROCESSORS" when that is a positive decimal
// number (so tests can run one worker); it starts on first use, never during static
// initialisation. An exception thrown by the operator on a worker does not end the process: its
// block still counts as done, and the first exception of the run is rethrown from execute once
// the run is over. One run at a time: a second caller while a pool run is in progress is a
// programming error and is asserted.
//
// Shutting down: once System::shuttingDown is set a worker leaves after the block it is running.
// A run still finishes and returns: each worker that leaves during a run wakes the caller with its
// index, and the caller then takes the blocks no worker took, under that worker's index (so no
// two threads ever run with the same workerIndex at once). A run started when every worker has
// left runs on the caller, as when no worker could be started.
//
// Invariants:
//  1. Every block of a run is taken exactly once: whoever takes a unit of jobs (a worker's wait
//     or the caller's tryWait) takes the next block number from blockCounter.
//  2. execute returns only when finishedBlocks equals the run's block count, so no thread uses
//     the caller's operator after it returns; the done tokens only wake the caller to check.
//  3. A done token of value 0 comes from the last finisher; value j + 1 from worker j leaving.
//     Tokens left over from an earlier run are harmless: the caller re-checks invariant 2.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "include/container/array.h"
#include "include/general/blocking_pipe.h"
#include "include/general/semaphore.h"
#include "include/general/thread.h"
#include "include/general/thread_system.h"

namespace System {

/// State shared by the workers of a pool.
class ParallelLoopBase {
public:
    virtual ~ParallelLoopBase() = default;

protected:
    ParallelLoopBase() = default;

    Semaphore jobs;                          ///< one unit per block to hand out
    Semaphore notLast;                       ///< one unit per block except one
    Semaphore exits;                         ///< one unit per worker that left its loop
    Mutex mutex;                             ///< guards nextProcessor
    std::atomic<std::int64_t> blockCounter{0}; ///< blocks handed out in the current run
    std::uint64_t nextProcessor = 0;         ///< processor the next starting worker pins itself to
    std::uint64_t blockCount = 0;            ///< blocks of the current run
    std::uint64_t lastBlockSize = 0;         ///< indices in the last block (1..64)
    bool pinWorkers = true;                  ///< every worker pins itself to one processor
    BlockingPipe done;                       ///< the last finisher of a run writes a token
};

/// The worker pool.
class ParallelLoop : public ParallelLoopBase {
public:
    /// The job: processes first <= i < end; workerIndex is the running worker (0 on the caller).
    class Operator {
    public:
        virtual void operator()(std::uint64_t first, std::uint64_t end, std::uint64_t workerIndex) = 0;

    protected:
        ~Operator() = default;
    };

    /// One pool thread.
    class Worker : public ThreadObject {
    public:
        void ThreadMain() override; ///< pins itself, then takes blocks until the pool stops

        ParallelLoop* loop = nullptr; ///< the owning pool
        std::uint64_t index = 0;      ///< position in workers, passed as workerIndex
    };

    static constexpr std::uint64_t defaultBlockSize = 64; ///< indices per block
    static constexpr std::uint64_t maxWorkers = 1024;     ///< largest pool the count rule gives

    ParallelLoop();                                        ///< DefaultWorkerCount() workers, pinned
    explicit ParallelLoop(std::uint64_t workerCount, bool pin = true); ///< at least one worker
    ~ParallelLoop() override; ///< stops the workers: each leaves its loop first; joined unless shutting down

    /// Runs op over [0, n) and returns when every block is done; rethrows the first exception an
    /// operator call threw on a worker. A null op does nothing.
    void execute(Operator* op, std::uint64_t n);

    /// execute with any callable f(first, end, workerIndex).
    template <class F> void Run(std::uint64_t n, F&& f);

    std::uint64_t WorkerCount() const { return workers.Count(); } ///< workers of the pool

    /// Processors of this process, or a positive decimal "NUMBER_OF_PROCESSORS" (at most maxWorkers).
    static std::uint64_t DefaultWorkerCount();
    /// Worker count for an environment value (null when unset) and a processor count.
    static std::uint64_t WorkerCountFrom(const char* environmentValue, std::uint64_t processors);

    /// The process's pool, started on the first call (or by an explicit call at start-up).
    static ParallelLoop& Shared();

private:
    void StartWorkers(std::uint64_t workerCount);
    /// Runs block k (1-based) of the current run with workerIndex; counts it done, and writes the
    /// token when it was the last outstanding block.
    void RunBlock(std::int64_t k, std::uint64_t workerIndex);
    /// The caller takes every block still waiting in jobs, under the index of a worker that left.
    void TakeLeftBlocks(std::uint64_t workerIndex);
    /// The whole run on the calling thread, as one block after the other.
    void RunOnCaller(Operator* job, std::uint64_t n, std::uint64_t blocks);
    void RecordFailure(std::exception_ptr failure); ///< keeps the first failure of a run

    std::uint64_t blockSize = defaultBlockSize; ///< 64
    Operator* op = nullptr;                     ///< the operator of the current run
    Array<Worker, Strategy::CommonStrategy<Strategy::CopyStrategyPlugin>> workers; ///< sized once
    std::uint64_t startedWorkers = 0;           ///< workers whose thread was created
    std::atomic<std::uint64_t> liveWorkers{0};  ///< started workers that have not left their loop
    std::atomic<std::uint64_t> finishedBlocks{0}; ///< blocks of the current run that are done
    std::atomic<bool> running{false};           ///< a pool run is in progress
    std::mutex failureLock;                     ///< guards failure
    std::exception_ptr failure;                 ///< first exception of the current run
};

/// An Operator that forwards to a callable held by reference.
template <class F> class ParallelOperator : public ParallelLoop::Operator {
public:
    explicit ParallelOperator(F& f) : callable(f) {} ///< keeps a reference to f
    void operator()(std::uint64_t first, std::uint64_t end, std::uint64_t workerIndex) override
    {
        callable(first, end, workerIndex);
    }

private:
    F& callable; ///< the forwarded callable
};

template <class F> void ParallelLoop::Run(std::uint64_t n, F&& f)
{
    using Callable = std::remove_reference_t<F>;
    ParallelOperator<Callable> forward(f);
    execute(&forward, n);
}

} // namespace System
