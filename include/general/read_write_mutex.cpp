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
    lockedDown.store(lockDown);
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
        lockedDown.store(false);
        writers.unlock();
        if (std::uncaught_exceptions() == 0)
            throw ThreadStopRequest{};
        return false;
    }
    writers.unlock();
    return true;
}

void ReadWriteMutex::EndWrite()
{
    // Lifted before the units return, so a writer arriving once the lock is free is not refused.
    lockedDown.store(false);
    units.post(unitCount);
}

} // namespace System
