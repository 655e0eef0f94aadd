// blocking_pipe.cpp - token pipe on an anonymous operating-system pipe.
#include "include/general/blocking_pipe.h"

#include "include/except/assert.h"
#include "include/general/thread_stop.h"
#include "platform/descriptor.h"

namespace System {

BlockingPipe::BlockingPipe()
{
    if (!Platform::CreatePipe(readEnd, writeEnd))
        QV_FATAL("pipe-creation failed!");
}

BlockingPipe::~BlockingPipe()
{
    Platform::CloseDescriptor(readEnd);
    // Equal ends, as when both are -1, are closed once.
    if (writeEnd != readEnd)
        Platform::CloseDescriptor(writeEnd);
    readEnd = writeEnd = -1;
}

bool BlockingPipe::WriteToken(std::uint32_t token)
{
    return Platform::WriteDescriptor(writeEnd, &token, sizeof token);
}

bool BlockingPipe::ReadToken(std::uint32_t* token, bool interruptible)
{
    unsigned char bytes[4];
    std::size_t have = 0;
    // A read may deliver fewer bytes than asked for, so the loop goes on until all four are in.
    while (have < sizeof bytes) {
        std::int64_t n = Platform::ReadDescriptor(readEnd, bytes + have, sizeof bytes - have,
                                                  interruptible);
        // Tested before the failure case so that a stop request takes its own path.
        if (n == Platform::readStopped)
            return Detail::OnStopRequested();
        // Ends on a closed pipe or an error; bytes already received are dropped and *token stays
        // unchanged.
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    if (token) {
        std::uint32_t value = 0;
        // Byte 0 is the lowest: bytes 1, 2, 0, 0 give 513.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | bytes[i];
        *token = value;
    }
    return true;
}

} // namespace System
