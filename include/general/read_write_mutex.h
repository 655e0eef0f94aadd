// read_write_mutex.h - a reader/writer lock with a fixed number of reader units.
//
// Up to N readers hold the lock together, one unit each. A writer collects all N units one
// after the other while holding the writers' mutex, so further writers queue behind it and new
// readers (who pass through that mutex before they take a unit) wait. A writer may lock the lock down: while it holds it, other writers are refused
// at once instead of waiting (the TCP server does this while it ends its service).
#pragma once

#include <atomic>
#include <cstdint>

#include "include/general/semaphore.h"
#include "include/general/thread_system.h"

namespace System {

/// Reader/writer lock of N reader units; waits have no time limit.
class ReadWriteMutex {
public:
    explicit ReadWriteMutex(std::int32_t readerUnits); ///< N reader units (at least 1)
    ReadWriteMutex(const ReadWriteMutex&) = delete;
    ReadWriteMutex& operator=(const ReadWriteMutex&) = delete;

    /// Takes one unit, waiting without time limit (behind a writer that is collecting units);
    /// false (no unit) only when it gave way to a stop request while another exception unwinds.
    bool BeginRead();
    void EndRead() { units.post(1); }  ///< gives the unit back

    /// Exclusive access: waits until every reader has left. False at once, without waiting,
    /// while a locked-down writer holds the lock. lockDown: refuse later writers until EndWrite.
    bool BeginWrite(bool lockDown);
    void EndWrite(); ///< gives back all N units and lifts a lock-down

    std::int32_t UnitCount() const { return unitCount; } ///< N
    std::int64_t FreeUnits() { return units.available(); } ///< units nobody holds now (a snapshot)

private:
    Mutex writers;                       ///< serialises writers while they collect the units
    Semaphore units;                     ///< the reader units, N when free
    std::int32_t unitCount;              ///< N
    std::atomic<bool> lockedDown{false}; ///< the holding writer refuses other writers
};

} // namespace System
