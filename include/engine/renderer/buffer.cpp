// buffer.cpp - buffer upload through the optional entry points.
#include "include/engine/renderer/buffer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "include/engine/renderer/context.h"
#include "include/engine/renderer/entry_points.h"
#include "include/except/assert.h"

namespace Engine::GL {

bool Buffer::loadData(const void* data, std::uint64_t bytes, unsigned int target)
{
    OptionalEntryPoints& ext = Optional();
    // Tested before the lock is taken, because ContextLock throws when no context is current and
    // none is registered.
    if (!ext.glBindBuffer)
        return false;
    ContextLock lock;
    EntryPoints& gl = Calls();
    if (handle == 0) {
        auto* const glGenBuffers = ext.glGenBuffers;
        QV_ASSERT_NOT_NULL(glGenBuffers);
        glGenBuffers(1, &handle);
        QV_ASSERT(handle != 0);
    }
    // Clears an error flag left by earlier GL calls, which the final check would otherwise count
    // against this upload.
    gl.GetError();
    ext.glBindBuffer(target, handle);
    ext.glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    ext.glBindBuffer(target, 0);
    // Set before the error check, so a rejected upload still changes the recorded size.
    size = bytes;
    return gl.GetError() == GL_NO_ERROR;
}

void Buffer::Release()
{
    // Without a handle no context is needed, so an empty buffer can be released where ContextLock
    // would throw.
    if (handle != 0) {
        ContextLock lock;
        auto* const glDeleteBuffers = Optional().glDeleteBuffers;
        QV_ASSERT_NOT_NULL(glDeleteBuffers);
        glDeleteBuffers(1, &handle);
    }
    Reset();
}

void Buffer::Reset()
{
    handle = 0;
    size = 0;
}

} // namespace Engine::GL
