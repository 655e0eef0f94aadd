// install_slot.h - one replaceable provider of an interface, with the interface's own empty
// defaults standing in while none is installed.
//
// The shared game code calls services (round engine, world events, insertion) that each program
// installs at start-up and tests replace with fakes. Every such seam is the same slot: this one.
//
// Promises:
//   1. Current() never answers null: without an installed provider it answers T's defaults, built
//      on first use (so nothing runs during static initialisation).
//   2. Install answers the provider it replaced (null for the defaults); ScopedInstall puts that
//      one back when it ends, so scopes nest.
//   3. The slot is constant-initialised and held atomically: a reader on another thread sees the
//      old or the new provider, never a torn one.
// Providers are switched by start-up or by a test, while no other thread is inside the seam.
#pragma once

#include <atomic>

namespace System {

/// Holds the installed provider of T; T must be default-constructible (its empty defaults).
template <class T>
class InstallSlot {
public:
    constexpr InstallSlot() = default;
    InstallSlot(const InstallSlot&) = delete;
    InstallSlot& operator=(const InstallSlot&) = delete;

    /// The installed provider, or the defaults.
    T& Current()
    {
        if (T* provider = installed.load(std::memory_order_acquire))
            return *provider;
        static T defaults;
        return defaults;
    }

    /// The installed provider, or null while the defaults stand in.
    T* Installed() const { return installed.load(std::memory_order_acquire); }

    /// Installs provider (null: the defaults again); answers the one installed before.
    T* Install(T* provider) { return installed.exchange(provider, std::memory_order_acq_rel); }

private:
    std::atomic<T*> installed{nullptr};
};

/// Installs a provider through Install for its lifetime and then puts back the one it replaced.
template <class T, T* (*Install)(T*)>
class ScopedInstall {
public:
    explicit ScopedInstall(T& provider) : previous(Install(&provider)) {}
    ~ScopedInstall() { Install(previous); }
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

private:
    T* previous; ///< put back at the end
};

} // namespace System
