// random.h - the kernel's random source, for ids and access tokens.
//
// Every byte comes from the kernel (getrandom on its default, blocking-until-seeded pool); no
// value is ever drawn from a clock-seeded generator. Safe from any thread; never throws.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace Platform {

/// Fills size bytes of buffer from the kernel's random source; false (errno set) when the kernel
/// refused, in which case the buffer content is unspecified.
bool FillRandom(void* buffer, std::size_t size) noexcept;

/// The kernel call FillRandom makes, in getrandom's form: bytes filled, or -1 with errno set.
using GetRandomCall = ssize_t (*)(void* buffer, std::size_t size, unsigned int flags);
/// Replaces the kernel call (so tests can make it fail or fill short); null restores getrandom.
void OverrideGetRandom(GetRandomCall call) noexcept;

} // namespace Platform
