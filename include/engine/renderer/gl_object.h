// gl_object.h - Engine::GL::Container: a GL object that owns one driver handle.
//
// Promises:
//   1. Release frees the driver object (when there is a handle) and then resets; Reset only clears
//      the fields. An object without a handle needs no context to be released.
//   2. A destructor never throws: when releasing meets "Cannot bind OpenGL context: none
//      created", the handle is given up without a GL call (the driver frees it with its context)
//      and counted in AbandonedHandleCount.
//   3. While System::shuttingDown is set the destructors release nothing.
#pragma once

#include <cstdint>

#include "include/engine/renderer/object.h"
#include "include/except/exception.h"
#include "include/general/system.h"

namespace Engine::GL {

/// Handles given up by destructors that found no context (promise 2), since the process began.
std::uint64_t AbandonedHandleCount();
/// Counts one more given-up handle.
void CountAbandonedHandle();

/// Owner of one driver handle of type H (0 = none).
template <class H> class Container : public Qorin::Object {
public:
    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container() override = default;

    /// Frees the driver object, then resets (promise 1).
    virtual void Release() { Reset(); }
    /// Clears the fields.
    virtual void Reset() { handle = 0; }

    H Handle() const { return handle; } ///< the driver handle, 0 for none

protected:
    /// The destructors' release (promises 2 and 3). Called by the most derived owner of the
    /// handle, whose Release then runs.
    void ReleaseFromDestructor() noexcept
    {
        if (System::shuttingDown.load(std::memory_order_relaxed))
            return;
        try {
            Release();
        } catch (const Except::Renderer::GeneralFault&) {
            CountAbandonedHandle();
            Reset();
        }
    }

    H handle = 0; ///< the driver object, 0 when there is none
};

} // namespace Engine::GL
