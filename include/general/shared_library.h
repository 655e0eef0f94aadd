// shared_library.h - an owned shared library and the library's start-up object.
//
// System::SharedLibrary keeps a loaded library until it is destroyed (and leaves it loaded once
// the process is going down). System::Init is the one start-up object of the concurrency layer:
// built on first use or by System::Init::Get() at the top of main, never during static
// initialisation. On this system it loads nothing: interrupting a thread's blocking reads is part
// of the platform layer and always available.
#pragma once

namespace System {

/// Owner of one loaded shared library.
class SharedLibrary {
public:
    SharedLibrary() = default;
    explicit SharedLibrary(const char* path); ///< loads the library (UTF-8 path); may fail
    virtual ~SharedLibrary();                 ///< unloads unless System::shuttingDown is set
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool IsLoaded() const { return module != nullptr; }  ///< a library is held
    void* Find(const char* name) const;                   ///< an entry point, null when absent

private:
    void* module = nullptr; ///< the loaded library, null when none
};

/// The concurrency layer's start-up object.
class Init {
public:
    static Init& Get(); ///< the one instance, built on first call

    /// True: a stopped thread's blocking reads are interrupted (always so on this system).
    bool CanInterruptBlockingIo() const { return interruptIo; }

private:
    Init();

    SharedLibrary system;    ///< system library with optional services (none needed here)
    bool interruptIo = true; ///< terminate() wakes blocked reads
};

} // namespace System
