// call_log.h - counts the wrapper's driver calls, entry by entry, for the tests.
//
// A CallLog swaps every entry of Engine::GL::Calls() for a forwarder that counts the call and
// then runs the entry that was there before (the driver's, or a test's stand-in set earlier).
// The table is put back whole when the log goes. One log at a time.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "include/engine/renderer/entry_points.h"

namespace GLTest {

// name, and whether it is an EGL call (not a GL or GLU one)
#define QV_GL_TEST_ENTRIES(X)                                                                        \
    X(GetError, false) X(GetString, false) X(GetIntegerv, false) X(PixelStorei, false)               \
    X(PushAttrib, false) X(PopAttrib, false) X(GenTextures, false) X(BindTexture, false)             \
    X(TexParameteri, false) X(TexParameterf, false) X(TexImage1D, false) X(TexImage2D, false)         \
    X(DeleteTextures, false) X(Build1DMipmaps, false) X(Build2DMipmaps, false)                       \
    X(ErrorString, false) X(GetCurrentContext, true) X(MakeCurrent, true)

enum class Entry : std::size_t {
#define QV_GL_TEST_ENUM(name, egl) name,
    QV_GL_TEST_ENTRIES(QV_GL_TEST_ENUM)
#undef QV_GL_TEST_ENUM
    count
};

/// Puts the whole entry table back when it goes (for tests that swap entries themselves).
class SavedCalls {
public:
    SavedCalls() : saved(Engine::GL::Calls()) {}
    ~SavedCalls() { Engine::GL::Calls() = saved; }
    SavedCalls(const SavedCalls&) = delete;
    SavedCalls& operator=(const SavedCalls&) = delete;

    const Engine::GL::EntryPoints saved; ///< the table as it was
};

namespace Detail {
inline std::array<int, static_cast<std::size_t>(Entry::count)> counts{};
inline Engine::GL::EntryPoints forwardTo{};
inline bool logging = false; ///< a CallLog lives (a second one would forward to the first's forwarders)

template <Entry E, auto M> struct Forward;
template <Entry E, class R, class... A, R (*Engine::GL::EntryPoints::*M)(A...)> struct Forward<E, M> {
    static R Call(A... a)
    {
        ++counts[static_cast<std::size_t>(E)];
        return (forwardTo.*M)(a...);
    }
};
} // namespace Detail

/// Counts every call through the entry table while it lives.
class CallLog {
public:
    CallLog()
    {
        if (Detail::logging)
            ADD_FAILURE() << "a second CallLog while one lives";
        Detail::logging = true;
        Detail::counts.fill(0);
        Detail::forwardTo = restore.saved;
        Engine::GL::EntryPoints& t = Engine::GL::Calls();
#define QV_GL_TEST_SWAP(name, egl) t.name = &Detail::Forward<Entry::name, &Engine::GL::EntryPoints::name>::Call;
        QV_GL_TEST_ENTRIES(QV_GL_TEST_SWAP)
#undef QV_GL_TEST_SWAP
    }

    ~CallLog() { Detail::logging = false; }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    int operator[](Entry e) const { return Detail::counts[static_cast<std::size_t>(e)]; } ///< calls of e
    /// Calls of GL and GLU entries (EGL's left out).
    int GLCalls() const
    {
        int n = 0;
#define QV_GL_TEST_SUM(name, egl) if (!(egl)) n += (*this)[Entry::name];
        QV_GL_TEST_ENTRIES(QV_GL_TEST_SUM)
#undef QV_GL_TEST_SUM
        return n;
    }
    /// Calls of every entry.
    int AllCalls() const
    {
        int n = 0;
        for (int c : Detail::counts)
            n += c;
        return n;
    }

private:
    SavedCalls restore;
};

} // namespace GLTest
