// random.cpp - getrandom, retried on interruption and on short fills (large requests may be
// filled in parts).
#include "platform/random.h"

#include <atomic>
#include <cerrno>
#include <sys/random.h>

namespace Platform {

namespace {

ssize_t KernelGetRandom(void* buffer, std::size_t size, unsigned int flags)
{
    return ::getrandom(buffer, size, flags);
}

std::atomic<GetRandomCall> getRandomCall{&KernelGetRandom};

} // namespace

bool FillRandom(void* buffer, std::size_t size) noexcept
{
    unsigned char* at = static_cast<unsigned char*>(buffer);
    const GetRandomCall call = getRandomCall.load();
    while (size > 0) {
        const ssize_t got = call(at, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0) { // a kernel that fills nothing would make the loop spin: refuse instead
            errno = EIO;
            return false;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void OverrideGetRandom(GetRandomCall call) noexcept
{
    getRandomCall.store(call ? call : &KernelGetRandom);
}

} // namespace Platform
