// parallel_loop.cpp - block hand-out, the last-finisher token, and pool start and stop.
#include "include/general/parallel_loop.h"

#include "include/except/assert.h"
#include "include/general/system.h"
#include "platform/os.h"
#include "platform/thread.h"

namespace System {

std::uint64_t ParallelLoop::WorkerCountFrom(const char* value, std::uint64_t processors)
{
    if (processors == 0)
        processors = 1;
    if (processors > maxWorkers)
        processors = maxWorkers;
    if (!value || !*value)
        return processors;
    std::uint64_t count = 0;
    for (const char* p = value; *p; ++p) {
        if (*p < '0' || *p > '9')
            return processors; // not a decimal number: the processors decide
        count = count * 10 + static_cast<std::uint64_t>(*p - '0');
        if (count > maxWorkers)
            return maxWorkers;
    }
    return count == 0 ? processors : count;
}

std::uint64_t ParallelLoop::DefaultWorkerCount()
{
    return WorkerCountFrom(Platform::EnvironmentValue("NUMBER_OF_PROCESSORS"),
                           Platform::ProcessorCount());
}

ParallelLoop& ParallelLoop::Shared()
{
    static ParallelLoop pool;
    return pool;
}

ParallelLoop::ParallelLoop()
{
    StartWorkers(DefaultWorkerCount());
}

ParallelLoop::ParallelLoop(std::uint64_t workerCount, bool pin)
{
    pinWorkers = pin;
    StartWorkers(workerCount == 0 ? 1 : workerCount);
}

void ParallelLoop::StartWorkers(std::uint64_t workerCount)
{
    workers.SetSize(workerCount);
    for (std::uint64_t j = 0; j < workerCount; ++j) {
        workers[j].index = j;
        workers[j].loop = this;
        liveWorkers.fetch_add(1); // before the thread can leave and count itself out
        workers[j].Start();
        if (workers[j].IsRunning())
            ++startedWorkers;
        else
            liveWorkers.fetch_sub(1);
    }
}

void ParallelLoop::Worker::ThreadMain()
{
    if (loop->pinWorkers) {
        loop->mutex.lock();
        const std::uint64_t p = loop->nextProcessor++;
        loop->mutex.unlock();
        Platform::PinCallingThread(p);
    }
    // Every way out of the loop acknowledges on exits: the pool's destructor waits for that
    // before its semaphores go, also while the process is going down.
    while (!shuttingDown.load()) {
        loop->jobs.wait();
        const std::int64_t k = loop->blockCounter.fetch_add(1) + 1;
        if (static_cast<std::uint64_t>(k) > loop->blockCount)
            break;
        loop->RunBlock(k, index);
    }
    // Counted out before looking at running: a run that starts after this look sees the count
    // (both are sequentially consistent), so one of the two always notices the other.
    loop->liveWorkers.fetch_sub(1);
    if (loop->running.load())
        loop->done.WriteToken(static_cast<std::uint32_t>(index + 1)); // invariant 3
    loop->exits.post();
}

void ParallelLoop::RunBlock(std::int64_t k, std::uint64_t workerIndex)
{
    const std::uint64_t first = static_cast<std::uint64_t>(k - 1) * blockSize;
    const std::uint64_t length = static_cast<std::uint64_t>(k) == blockCount ? lastBlockSize : blockSize;
    try {
        (*op)(first, first + length, workerIndex);
    } catch (...) {
        // The block counts as done either way; the caller rethrows the first failure.
        RecordFailure(std::current_exception());
    }
    finishedBlocks.fetch_add(1);
    if (!notLast.tryWait())
        done.WriteToken(0);
}

void ParallelLoop::TakeLeftBlocks(std::uint64_t workerIndex)
{
    while (jobs.tryWait()) {
        const std::int64_t k = blockCounter.fetch_add(1) + 1;
        if (static_cast<std::uint64_t>(k) > blockCount)
            break; // defence: a run posts exactly one unit per block (invariant 1)
        RunBlock(k, workerIndex);
    }
}

void ParallelLoop::RunOnCaller(Operator* job, std::uint64_t n, std::uint64_t blocks)
{
    for (std::uint64_t k = 0; k < blocks; ++k)
        (*job)(k * defaultBlockSize, k + 1 == blocks ? n : (k + 1) * defaultBlockSize, 0);
}

void ParallelLoop::RecordFailure(std::exception_ptr thrown)
{
    std::lock_guard<std::mutex> guard(failureLock);
    if (!failure)
        failure = thrown;
}

void ParallelLoop::execute(Operator* job, std::uint64_t n)
{
    if (!job)
        return;
    std::uint64_t blocks = n / defaultBlockSize;
    std::uint64_t last = n % defaultBlockSize;
    if (last != 0)
        ++blocks;
    else
        last = defaultBlockSize;
    if (blocks == 0)
        return;
    if (blocks == 1) {
        (*job)(0, n, 0);
        return;
    }
    if (startedWorkers == 0) {
        // No worker thread could be created: the caller runs the blocks itself.
        RunOnCaller(job, n, blocks);
        return;
    }
    const bool idle = !running.exchange(true);
    QV_ASSERT(idle); // one pool run at a time
    if (!idle)
        return;
    if (liveWorkers.load() == 0) {
        // Every worker has left (the process is going down): nobody else would take a block.
        try {
            RunOnCaller(job, n, blocks);
        } catch (...) {
            running.store(false);
            throw;
        }
        running.store(false);
        return;
    }
    const std::uint64_t maxBlocks = static_cast<std::uint64_t>(Semaphore::maxCount);
    QV_ASSERT_LE(blocks, maxBlocks);
    if (blocks > maxBlocks) {
        running.store(false);
        return;
    }
    blockCounter.store(0);
    finishedBlocks.store(0);
    blockCount = blocks;
    lastBlockSize = last;
    op = job;
    blockSize = defaultBlockSize;
    // Every notLast unit exists before any block can finish, so exactly one finisher (the last)
    // finds none left and writes the token.
    notLast.post(static_cast<std::int64_t>(blocks - 1));
    jobs.post(static_cast<std::int64_t>(blocks));
    // Not interruptible: the workers are using the caller's operator until every block is done.
    for (;;) {
        std::uint32_t token = 0;
        if (!done.ReadToken(&token, false)) {
            // Defence (the pipe never breaks while the pool lives): nothing can wake us any more,
            // so watch the count, and take the blocks left once no worker is there to use index 0.
            while (finishedBlocks.load() != blocks) {
                if (liveWorkers.load() == 0)
                    TakeLeftBlocks(0);
                Platform::SleepMilliseconds(1);
            }
            break;
        }
        if (token != 0)
            TakeLeftBlocks(token - 1); // a worker left: its index is free for the caller
        if (finishedBlocks.load() == blocks)
            break;
    }
    op = nullptr;
    std::exception_ptr thrown;
    {
        std::lock_guard<std::mutex> guard(failureLock);
        thrown = failure;
        failure = nullptr;
    }
    running.store(false);
    if (thrown)
        std::rethrow_exception(thrown);
}

ParallelLoop::~ParallelLoop()
{
    blockCount = 0;
    blockCounter.store(1);
    jobs.post(static_cast<std::int64_t>(workers.Count()));
    // The workers use this pool's semaphores until they acknowledge, so their acknowledgement
    // is awaited even while the process is going down; an idle worker gives it at once. What
    // shutting down skips is the rest: the threads are not joined and the array is left alone.
    for (std::uint64_t j = 0; j < startedWorkers; ++j)
        exits.waitUninterruptible();
    // Destroying the array collects the ended threads (unless the process is going down).
}

} // namespace System
