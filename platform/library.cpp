// library.cpp - shared libraries through the dynamic loader.
#include "platform/library.h"

#include <dlfcn.h>

namespace Platform {

void* LoadSharedLibrary(const char* path) noexcept
{
    return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void FreeSharedLibrary(void* module) noexcept
{
    if (module)
        ::dlclose(module);
}

void* FindLibrarySymbol(void* module, const char* name) noexcept
{
    return module && name ? ::dlsym(module, name) : nullptr;
}

} // namespace Platform
