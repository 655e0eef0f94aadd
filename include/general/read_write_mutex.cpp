// read_write_mutex.cpp - writers collect every reader unit under the writers' mutex.
#include "include/general/read_write_mutex.h"

#include <exception>

#include "include/general/thread_stop.h"

namespace System {

ReadWriteMutex::ReadWriteMutex(std::int32_t readerUnits)
    : units(readerUnits < 1 ? 1 : readerUnits), unitCount(readerUnits < 1 ? 1 : readerUnits)
{
}

bool ReadWriteMutex::BeginWrite(bool lockDown)
{
    writers.lock();
    if (lockedDown.load()) {
        writers.unlock();
        return false;
    }
    std::int32_t taken = 0;
    bool complete = true;
    try {
        for (; taken < unitCount && complete; ++taken)
            complete = units.wait();
        if (!complete)
            --taken;
    } catch (...) {
        complete = false;
    }
    if (!complete) {
        // Stopped while collecting: give back what was taken so readers are not locked out.
        units.post(taken);
        writers.unlock();
        if (std::uncaught_exceptions() == 0)
            throw ThreadStopRequest{};
        return false;
    }
    // Recorded only now that this writer holds every unit: set while it still waited, the
    // EndWrite of the writer before it would lift it again. Writers queued on `writers` see it.
    lockedDown.store(lockDown);
    writers.unlock();
    return true;
}

bool ReadWriteMutex::BeginRead()
{
    // Readers pass through the writers' mutex, so a reader that arrives while a writer collects
    // the units waits until that writer is in and then for its EndWrite, instead of taking a
    // unit that another reader has just given back.
    writers.lock();
    writers.unlock();
    return units.wait();
}

void ReadWriteMutex::EndWrite()
{
    // Lifted before the units return, so a writer arriving once the lock is free is not refused.
    lockedDown.store(false);
    units.post(unitCount);
}

} // namespace System
