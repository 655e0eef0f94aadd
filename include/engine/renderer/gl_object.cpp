// gl_object.cpp - the count of handles given up without a context.
#include "include/engine/renderer/gl_object.h"

#include <atomic>

namespace Engine::GL {

namespace {
std::atomic<std::uint64_t> abandoned{0};
}

std::uint64_t AbandonedHandleCount()
{
    return abandoned.load();
}

void CountAbandonedHandle()
{
    abandoned.fetch_add(1);
}

} // namespace Engine::GL
