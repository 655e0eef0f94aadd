// egl_context.h - a headless desktop-GL context for tests: no window, X server or display.
//
// The surfaceless platform display is opened once per process; each GLTest::Context creates a
// context on it without a config, binds the desktop GL API and makes it current on the calling
// thread. Rendering goes to a Framebuffer (a colour renderbuffer in a framebuffer object).
// Where no EGL display or context can be had, GLTest::Fixture skips its test with the reason,
// or fails it when the environment sets QV_GL_REQUIRED (the CI sets it).
#pragma once

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/engine/renderer/context.h"

namespace GLTest {

/// A desktop GL context on the surfaceless display.
class Context {
public:
    Context();  ///< created and made current on this thread; Ready() tells whether it worked
    ~Context(); ///< no context current on this thread, and the context destroyed
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool Ready() const { return context != EGL_NO_CONTEXT; } ///< the context exists
    const std::string& Failure() const { return failure; }  ///< why not

    void MakeCurrent();       ///< current on the calling thread
    static void MakeNoneCurrent(); ///< no context current on the calling thread
    /// The context as a registered binding (surfaceless).
    Engine::OpenGL::GLBinding Binding() const;
    EGLContext Handle() const { return context; }

private:
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string failure;
};

/// A framebuffer object with one RGBA8 colour renderbuffer, bound for drawing while it lives.
class Framebuffer {
public:
    Framebuffer(int width, int height);
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    bool Complete() const { return complete; }
    /// The pixels, RGBA, bottom row first (glReadPixels order).
    std::vector<std::uint8_t> ReadRGBA() const;

    int width;
    int height;

private:
    GLuint framebuffer = 0;
    GLuint renderbuffer = 0;
    bool complete = false;
};

/// Base of every test that needs GL: a current context, or the test is skipped (failed when
/// QV_GL_REQUIRED is set). Registered bindings are cleared before and after each test.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<Context> context;
};

} // namespace GLTest
