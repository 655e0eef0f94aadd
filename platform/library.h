// library.h - loading shared libraries and looking up their entry points.
#pragma once

namespace Platform {

/// Loads a shared library by UTF-8 path (null = the program itself); null on failure.
void* LoadSharedLibrary(const char* path) noexcept;

/// Unloads a library returned by LoadSharedLibrary (null is ignored).
void FreeSharedLibrary(void* module) noexcept;

/// The address of a named entry point of a loaded library; null when absent.
void* FindLibrarySymbol(void* module, const char* name) noexcept;

} // namespace Platform
