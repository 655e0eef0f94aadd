// parallel_loop.h - a fixed pool of worker threads that runs an index range in blocks of 64.
//
// execute(op, n) runs op over [0, n) and returns when all of it is done. Runs of 64 indices or
// fewer are one call op(0, n, 0) on the calling thread; longer runs are cut into blocks of 64
// (the last one holds the rest), each block one call op(first, end, workerIndex). A pool of N
// workers is the calling thread (workerIndex 0) and N - 1 pool threads (1..N-1): the caller
// takes blocks like the threads do, so a run costs one wake per thread it needs (none for a
// thread still spinning after its last run) and the caller never sleeps while blocks are left.
// Threads are created once and reused; a run allocates nothing.
//
// Cost in proportion to the work: a run wakes at most blocks - 1 threads, each by its own wake
// word, and a woken thread takes blocks until none is left. A thread spins for a short while
// (spinMicroseconds) after its last block before it sleeps, so runs that follow each other
// closely reach it without a system call; the caller, once no block is left, spins as long for
// the blocks still running on threads before it sleeps.
//
// The process's pool (Shared) has one worker per processor this process may run on, or the
// number in the environment variable "NUMBER_OF_PROCESSORS" when that is a positive decimal
// number (so tests can run one worker: then every block runs on the caller, in index order); it
// starts on first use, never during static initialisation. An exception thrown by the operator
// on a pool thread does not end the process: its block still counts as done, and the first
// exception of the run is rethrown from execute once the run is over. One run at a time: a
// second caller while a pool run is in progress is a programming error and is asserted.
//
// Shutting down: once System::shuttingDown is set a pool thread leaves after the block it is
// running. A run still finishes and returns: the caller takes the blocks no thread took.
//
// Invariants:
//  1. Every block of a run is taken exactly once: a block is taken by one atomic increment of
//     ticket, whose upper half is the run's block count and lower half the next block.
//  2. A thread that took a block of a run reads the run's operator and size only after taking
//     it; the run cannot end before that block is done, so they stay those of its run.
//  3. execute returns only when finishedBlocks equals the run's block count; a thread adds its
//     finished blocks after its last one, so no thread uses the caller's operator after that.
//  4. Every pool thread acknowledges on exits exactly once, when it leaves its loop; the
//     destructor waits for every acknowledgement before the pool's memory goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "include/container/array.h"
#include "include/general/semaphore.h"
#include "include/general/thread.h"
#include "include/general/thread_system.h"

namespace System {

/// State shared by the threads of a pool.
class ParallelLoopBase {
public:
    virtual ~ParallelLoopBase() = default;

protected:
    ParallelLoopBase() = default;

    Semaphore exits;                 ///< one unit per pool thread that left its loop (invariant 4)
    Mutex mutex;                     ///< guards nextProcessor
    std::uint64_t nextProcessor = 1; ///< processor the next starting thread pins itself to (0: the caller's)
    bool pinWorkers = true;          ///< every pool thread pins itself to one processor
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
        void ThreadMain() override; ///< pins itself, then takes blocks of each run until the pool stops

        ParallelLoop* loop = nullptr; ///< the owning pool
        std::uint64_t index = 0;      ///< workerIndex of its blocks, 1..N-1
    };

    static constexpr std::uint64_t defaultBlockSize = 64; ///< indices per block
    static constexpr std::uint64_t maxWorkers = 1024;     ///< largest pool the count rule gives
    static constexpr std::uint64_t spinMicroseconds = 50; ///< a thread's watch before it sleeps

    ParallelLoop();                                        ///< DefaultWorkerCount() workers, pinned
    explicit ParallelLoop(std::uint64_t workerCount, bool pin = true); ///< at least one worker
    ~ParallelLoop() override; ///< stops the threads: each leaves its loop first (invariant 4)

    /// Runs op over [0, n) and returns when every block is done; rethrows the first exception an
    /// operator call threw on a pool thread. A null op does nothing.
    void execute(Operator* op, std::uint64_t n);

    /// execute with any callable f(first, end, workerIndex).
    template <class F> void Run(std::uint64_t n, F&& f);

    /// Workers of the pool, the caller included: workerIndex is always below this.
    std::uint64_t WorkerCount() const { return workers.Count() + 1; }

    /// Processors of this process, or a positive decimal "NUMBER_OF_PROCESSORS" (at most maxWorkers).
    static std::uint64_t DefaultWorkerCount();
    /// Worker count for an environment value (null when unset) and a processor count.
    static std::uint64_t WorkerCountFrom(const char* environmentValue, std::uint64_t processors);

    /// The process's pool, started on the first call (or by an explicit call at start-up).
    static ParallelLoop& Shared();

private:
    /// A pool thread's wake word, on a cache line of its own: bumped once per run it is asked to
    /// join and once at the pool's end.
    struct alignas(64) WakeWord {
        std::atomic<std::uint32_t> value{0};
    };

    void StartWorkers(std::uint64_t workerCount);
    /// Takes and runs blocks of the current run under workerIndex until none is left; false when
    /// a pool thread leaves because the process is shutting down.
    bool TakeBlocks(std::uint64_t workerIndex);
    /// Runs block k (0-based) of a run of count blocks with workerIndex (TakeBlocks counts it).
    void RunBlock(std::uint64_t k, std::uint64_t count, std::uint64_t workerIndex);
    /// The whole run on the calling thread, as one block after the other.
    void RunOnCaller(Operator* job, std::uint64_t n, std::uint64_t blocks);
    /// Waits, spinning first, until every block of a run of count blocks is done (invariant 3).
    void AwaitFinished(std::uint32_t count);
    void RecordFailure(std::exception_ptr failure); ///< keeps the first failure of a run

    Operator* op = nullptr;      ///< the operator of the current run (invariant 2)
    std::uint64_t total = 0;     ///< the index count of the current run (invariant 2)
    Array<Worker, Strategy::CommonStrategy<Strategy::CopyStrategyPlugin>> workers; ///< sized once
    WakeWord* wakeWords = nullptr; ///< one per pool thread, allocated once
    std::uint64_t startedWorkers = 0;               ///< pool threads whose thread was created
    alignas(64) std::atomic<std::uint64_t> ticket{0}; ///< block count << 32 | next block (invariant 1)
    alignas(64) std::atomic<std::uint32_t> finishedBlocks{0}; ///< blocks of the current run that are done
    std::atomic<bool> stopping{false};              ///< the destructor asks the threads to leave
    std::atomic<bool> running{false};               ///< a pool run is in progress
    std::mutex failureLock;                         ///< guards failure
    std::exception_ptr failure;                     ///< first exception of the current run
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
