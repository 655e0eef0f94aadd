// context.h - registered OpenGL contexts and the lock under which every block of GL calls runs.
//
// A binding is what makes a context current through EGL: the display, the surface (none for a
// surfaceless context) and the context. The first registered binding is the reference context.
// Nothing in the programs registers one; a program that renders registers its context before
// any GL work starts and leaves the list alone while such work runs.
//
// ContextLock, by state of the calling thread:
//   context current          -> the lock does nothing (the thread's own context is used as is)
//   none current, list empty -> constructor throws Except::Renderer::GeneralFault
//                               "Cannot bind OpenGL context: none created"
//   none current, registered -> the reference context is made current [constructor] and the
//                               thread is left without a current context again [destructor]
// The wrapper keeps no lock of its own: a context is current on one thread at a time, so the
// caller serialises all work that borrows the reference context.
#pragma once

#include <EGL/egl.h>

#include "include/container/buffer.h"
#include "include/container/strategy.h"

namespace Engine::OpenGL {

/// A registered context.
struct GLBinding {
    EGLDisplay display = EGL_NO_DISPLAY;    ///< the display the context belongs to
    EGLSurface surface = EGL_NO_SURFACE;    ///< draw and read surface, none when surfaceless
    EGLContext gl_context = EGL_NO_CONTEXT; ///< the rendering context

    /// Makes the binding current on the calling thread; a refusal is a fatal report.
    void setCurrentContext() const;
};

using ContextBindings =
    ::Container::Buffer<GLBinding, 4, Strategy::CommonStrategy<Strategy::CopyStrategyPlugin>>;

/// The process's registered contexts; the first is the reference context. Built on first use.
ContextBindings& contextBindings();

} // namespace Engine::OpenGL

namespace Engine::GL {

/// Makes a context current for the lifetime of the lock when the thread has none (table above).
class ContextLock {
public:
    ContextLock();
    ~ContextLock();
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

    bool Borrowed() const { return bound; } ///< the lock made the reference context current

private:
    bool bound = false; ///< the lock itself made the reference context current
};

} // namespace Engine::GL
