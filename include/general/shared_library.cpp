// shared_library.cpp - shared library owner and the start-up object.
#include "include/general/shared_library.h"

#include "include/general/system.h"
#include "platform/library.h"

namespace System {

// Loads a library on construction, looks up symbols in it on request and unloads it on
// destruction; also builds the start-up object on demand.
SharedLibrary::SharedLibrary(const char* path) : module(Platform::LoadSharedLibrary(path)) {}

SharedLibrary::~SharedLibrary()
{
    if (shuttingDown.load())
        return;
    Platform::FreeSharedLibrary(module);
    module = nullptr;
}

void* SharedLibrary::Find(const char* name) const
{
    return Platform::FindLibrarySymbol(module, name);
}

Init::Init() = default;

Init& Init::Get()
{
    // A function-local static is built exactly once, even when several threads make the first call
    // together.
    static Init instance;
    return instance;
}

} // namespace System
