// buffer.h - GL buffer objects: Engine::GL::Buffer and the vertex buffer GeometryBuffer<float>.
//
// Promises:
//   1. loadData returns false at once, touching nothing, while the glBindBuffer entry point is
//      not loaded (entry_points.h); nothing in the programs loads it.
//   2. With the entry points loaded, loadData uploads under a ContextLock, creating the handle on
//      the first upload, records the size and returns true when GL reported no error.
#pragma once

#include <cstdint>

#include "include/engine/renderer/gl_object.h"

namespace Engine::GL {

/// A GL buffer object.
class Buffer : public Container<unsigned int> {
public:
    Buffer() = default;
    ~Buffer() override { ReleaseFromDestructor(); }

    /// Uploads size bytes at data to target (static draw); true on success (promises above).
    bool loadData(const void* data, std::uint64_t size, unsigned int target);

    /// Deletes the GL buffer under a ContextLock (when there is a handle), then resets.
    void Release() override;
    /// Handle 0, size 0.
    void Reset() override;

    std::uint64_t size = 0; ///< bytes of the last upload
};

/// A buffer of vertex data of T; the surface segments keep their vertices in one each.
template <class T> class GeometryBuffer : public Buffer {
public:
    GeometryBuffer() = default;
};

} // namespace Engine::GL
