// fake_driver.h - a stand-in for the GL driver, for tests that must run without any GL library
// (the ThreadSanitizer build): every entry of Engine::GL::Calls() answers at once.
//
// While a FakeDriver lives, a context counts as current on every thread, texture names come from
// a counter, no call reports an error and nothing is drawn. The table is put back when it goes.
#pragma once

#include <atomic>

#include "include/engine/renderer/entry_points.h"
#include "support/gl/call_log.h"

namespace GLTest {

class FakeDriver {
public:
    FakeDriver()
    {
        Engine::GL::EntryPoints& t = Engine::GL::Calls();
        t.GetError = [] { return GLenum(GL_NO_ERROR); };
        t.GetString = [](GLenum) { return reinterpret_cast<const GLubyte*>(""); };
        t.GetIntegerv = [](GLenum, GLint* value) { *value = 1; };
        t.PixelStorei = [](GLenum, GLint) {};
        t.PushAttrib = [](GLbitfield) {};
        t.PopAttrib = [] {};
        t.GenTextures = [](GLsizei n, GLuint* names) {
            for (GLsizei i = 0; i < n; ++i)
                names[i] = ++NextName();
        };
        t.BindTexture = [](GLenum, GLuint) {};
        t.TexParameteri = [](GLenum, GLenum, GLint) {};
        t.TexParameterf = [](GLenum, GLenum, GLfloat) {};
        t.TexImage1D = [](GLenum, GLint, GLint, GLsizei, GLint, GLenum, GLenum, const void*) {};
        t.TexImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {};
        t.DeleteTextures = [](GLsizei, const GLuint*) {};
        t.Build1DMipmaps = [](GLenum, GLint, GLsizei, GLenum, GLenum, const void*) { return GLint(0); };
        t.Build2DMipmaps = [](GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) { return GLint(0); };
        t.ErrorString = [](GLenum) { return reinterpret_cast<const GLubyte*>("no error"); };
        t.GetCurrentContext = [] { return reinterpret_cast<EGLContext>(0x1); };
        t.MakeCurrent = [](EGLDisplay, EGLSurface, EGLSurface, EGLContext) { return EGLBoolean(EGL_TRUE); };
    }
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    /// Texture names handed out so far by any FakeDriver of the process.
    static unsigned NamesGiven() { return NextName().load(); }

private:
    static std::atomic<unsigned>& NextName()
    {
        static std::atomic<unsigned> next{0};
        return next;
    }

    SavedCalls restore;
};

} // namespace GLTest
