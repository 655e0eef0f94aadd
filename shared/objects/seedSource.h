// seedSource.h - the one place where the shared game code takes a clock seed.
//
// Entities (and later the Kelmite order generator) seed their private generators from the clock.
// They take that seed through TakeSeed, whose source is replaceable, so that a test can fix the
// seeds and every run repeats.
//
// Promises:
//   1. Without a replacement, TakeSeed is System::TakeTimeSeed (calendar seconds + the process
//      seed counter, which it then increments).
//   2. ScopedSeedSource puts back the source it found when it ends; scopes nest.
// The source is switched on the main thread while no other thread takes seeds (tests, start-up);
// it is held atomically, so a seed taken elsewhere sees either source, never a torn one.
#pragma once

#include <cstdint>

namespace Objects {

/// A source of 32-bit seeds.
using SeedSource = std::uint32_t (*)();

/// A seed from the current source.
std::uint32_t TakeSeed();

/// Makes source the current source (null: the clock again) and answers the previous one.
SeedSource SetSeedSource(SeedSource source);

/// Installs a source for its lifetime.
class ScopedSeedSource {
public:
    explicit ScopedSeedSource(SeedSource source) : previous(SetSeedSource(source)) {}
    ~ScopedSeedSource() { SetSeedSource(previous); }
    ScopedSeedSource(const ScopedSeedSource&) = delete;
    ScopedSeedSource& operator=(const ScopedSeedSource&) = delete;

private:
    SeedSource previous; ///< put back at the end
};

} // namespace Objects
