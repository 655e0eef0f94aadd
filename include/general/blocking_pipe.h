// blocking_pipe.h - an anonymous pipe that blocks one thread until another writes a token.
//
// A token is 4 bytes; a pipe write that small is never split, so one ReadToken receives exactly
// one WriteToken. The ends are not inherited by child processes. On a thread being stopped by
// System::Thread::terminate, ReadToken throws System::ThreadStopRequest.
#pragma once

#include <cstdint>

namespace System {

/// Anonymous pipe carrying 4-byte tokens from one writer to one reader per exchange.
class BlockingPipe {
public:
    BlockingPipe();          ///< creates the pipe; "pipe-creation failed!" when refused
    virtual ~BlockingPipe(); ///< closes both ends
    BlockingPipe(const BlockingPipe&) = delete;
    BlockingPipe& operator=(const BlockingPipe&) = delete;

    bool WriteToken(std::uint32_t token = 0); ///< false when the pipe is absent or broken
    /// Blocks until a token arrives; false when the pipe is absent or broken. Gives way to a stop
    /// request (throws ThreadStopRequest) unless interruptible is false.
    bool ReadToken(std::uint32_t* token = nullptr, bool interruptible = true);

    bool IsOpen() const { return readEnd >= 0 && writeEnd >= 0; } ///< both ends exist

private:
    int readEnd = -1;  ///< read end, -1 when absent
    int writeEnd = -1; ///< write end, -1 when absent
};

} // namespace System
