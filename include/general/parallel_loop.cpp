// parallel_loop.cpp - block hand-out, the last-finisher token, and pool start and stop.
#include "include/general/parallel_loop.h"

#include "include/except/assert.h"
#include "include/general/system.h"
#include "platform/clock.h"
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

namespace {

/// Tells the processor that the thread is waiting in a loop (cheaper for its sibling thread).
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

/// Spins until ready() holds or about spinMicroseconds passed; answers ready()'s last value.
template <class Ready> bool SpinUntil(Ready ready)
{
    static const std::uint64_t spinTicks =
        Platform::MonotonicFrequency() / 1000000 * ParallelLoop::spinMicroseconds;
    if (ready())
        return true;
    const std::uint64_t start = Platform::MonotonicTicks();
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            CpuRelax();
            if (ready())
                return true;
        }
        if (Platform::MonotonicTicks() - start >= spinTicks)
            return ready();
    }
}

constexpr std::uint64_t lowHalf = 0xFFFFFFFFu;

} // namespace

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
    // The caller is worker 0; the pool's threads are workers 1..workerCount-1.
    const std::uint64_t threads = workerCount - 1;
    workers.SetSize(threads);
    if (threads == 0)
        return;
    wakeWords = new WakeWord[threads];
    for (std::uint64_t j = 0; j < threads; ++j) {
        workers[j].index = j + 1;
        workers[j].loop = this;
        workers[j].Start();
        if (workers[j].IsAttached())
            ++startedWorkers;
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
    std::atomic<std::uint32_t>& wake = loop->wakeWords[index - 1].value;
    std::uint32_t seen = 0;
    // Every way out of the loop acknowledges on exits: the pool's destructor waits for that
    // before its memory goes, also while the process is going down (invariant 4).
    while (!shuttingDown.load()) {
        if (!SpinUntil([&] { return wake.load(std::memory_order_acquire) != seen; }))
            wake.wait(seen, std::memory_order_acquire);
        const std::uint32_t now = wake.load(std::memory_order_acquire);
        if (now == seen)
            continue; // woken without a new word (allowed by wait): look again
        seen = now;
        if (loop->stopping.load() || shuttingDown.load())
            break;
        if (!loop->TakeBlocks(index))
            break;
    }
    loop->exits.post();
}

bool ParallelLoop::TakeBlocks(std::uint64_t workerIndex)
{
    // The blocks this thread finished are counted once, when it takes no more: one shared
    // increment per block (the ticket) instead of two.
    std::uint64_t done = 0;
    std::uint64_t count = 0;
    bool stays = true;
    for (;;) {
        const std::uint64_t t = ticket.fetch_add(1, std::memory_order_acq_rel);
        const std::uint64_t k = t & lowHalf;
        if (k >= (t >> 32))
            break; // nothing left (or a run that has ended: its ticket is spent)
        count = t >> 32;
        RunBlock(k, count, workerIndex);
        ++done;
        if (workerIndex != 0 && shuttingDown.load()) {
            stays = false;
            break;
        }
    }
    // Invariant 3: the run ends with the last of these additions, made after every block of it.
    if (done != 0 &&
        finishedBlocks.fetch_add(static_cast<std::uint32_t>(done), std::memory_order_acq_rel) + done == count)
        finishedBlocks.notify_all(); // only the caller ever sleeps on it
    return stays;
}

void ParallelLoop::RunBlock(std::uint64_t k, std::uint64_t count, std::uint64_t workerIndex)
{
    // Invariant 2: the run cannot end while this block is outstanding.
    const std::uint64_t first = k * defaultBlockSize;
    const std::uint64_t end = k + 1 == count ? total : first + defaultBlockSize;
    try {
        (*op)(first, end, workerIndex);
    } catch (...) {
        // The block counts as done either way; the caller rethrows the first failure.
        RecordFailure(std::current_exception());
    }
}

void ParallelLoop::RunOnCaller(Operator* job, std::uint64_t n, std::uint64_t blocks)
{
    for (std::uint64_t k = 0; k < blocks; ++k)
        (*job)(k * defaultBlockSize, k + 1 == blocks ? n : (k + 1) * defaultBlockSize, 0);
}

void ParallelLoop::AwaitFinished(std::uint32_t count)
{
    if (SpinUntil([&] { return finishedBlocks.load(std::memory_order_acquire) == count; }))
        return;
    for (;;) {
        const std::uint32_t now = finishedBlocks.load(std::memory_order_acquire);
        if (now == count)
            return;
        finishedBlocks.wait(now, std::memory_order_acquire);
    }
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
    if (n % defaultBlockSize != 0)
        ++blocks;
    if (blocks == 0)
        return;
    if (blocks == 1) {
        (*job)(0, n, 0);
        return;
    }
    if (startedWorkers == 0) {
        // No pool thread (a pool of one, or none could be created): the caller runs the blocks.
        RunOnCaller(job, n, blocks);
        return;
    }
    const bool idle = !running.exchange(true);
    QV_ASSERT(idle); // one pool run at a time
    if (!idle)
        return;
    const std::uint64_t maxBlocks = std::uint64_t{0x7FFFFFFF};
    QV_ASSERT_LE(blocks, maxBlocks);
    if (blocks > maxBlocks) {
        running.store(false);
        return;
    }
    finishedBlocks.store(0, std::memory_order_relaxed);
    op = job;
    total = n;
    // Publishes op and total with the ticket (invariant 2): a block is taken only from it.
    ticket.store(blocks << 32, std::memory_order_release);
    // One wake per thread the run can use; a thread still spinning needs no system call.
    const std::uint64_t helpers = blocks - 1 < workers.Count() ? blocks - 1 : workers.Count();
    for (std::uint64_t j = 0; j < helpers; ++j) {
        wakeWords[j].value.fetch_add(1, std::memory_order_release);
        wakeWords[j].value.notify_one();
    }
    TakeBlocks(0);
    AwaitFinished(static_cast<std::uint32_t>(blocks));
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
    stopping.store(true);
    for (std::uint64_t j = 0; j < workers.Count(); ++j) {
        wakeWords[j].value.fetch_add(1, std::memory_order_release);
        wakeWords[j].value.notify_one();
    }
    // The threads use this pool's words until they acknowledge, so their acknowledgement is
    // awaited even while the process is going down; an idle thread gives it at once. What
    // shutting down skips is the rest: the threads are not joined and the array is left alone.
    for (std::uint64_t j = 0; j < startedWorkers; ++j)
        exits.waitUninterruptible();
    // No thread touches the words after its acknowledgement. Destroying the array collects the
    // ended threads (unless the process is going down).
    delete[] wakeWords;
}

} // namespace System
