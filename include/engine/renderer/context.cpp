// context.cpp - making the reference context current and giving it back.
#include "include/engine/renderer/context.h"

#include "include/engine/renderer/entry_points.h"
#include "include/except/assert.h"
#include "include/except/exception.h"

namespace Engine::OpenGL {

void GLBinding::setCurrentContext() const
{
    const GLBinding& current = *this;
    const bool made = GL::Calls().MakeCurrent(current.display, current.surface, current.surface,
                                              current.gl_context) == EGL_TRUE;
    QV_DETAIL_CHECK(made, ::Except::Detail::ReportText(
        QV_HERE, "[eglMakeCurrent(current.display,current.surface,current.surface,current.gl_context)] "
                 "evaluates to false"));
}

} // namespace Engine::OpenGL

namespace Engine::GL {

ContextLock::ContextLock()
{
    // When locks nest on one thread, the inner one finds a context here and leaves bound false, so
    // only the outer lock that borrowed the context gives it back.
    if (Calls().GetCurrentContext() != EGL_NO_CONTEXT)
        return;
    OpenGL::ContextBindings& bindings = OpenGL::contextBindings();
    if (bindings.IsEmpty())
        throw Except::Renderer::GeneralFault("Cannot bind OpenGL context: none created");
    bindings[0].setCurrentContext();
    bound = true;
}

ContextLock::~ContextLock()
{
    if (!bound)
        return;
    bound = false;
    OpenGL::ContextBindings& bindings = OpenGL::contextBindings();
    // The binding is looked up again rather than remembered, so the list must still hold the same
    // first entry as when the lock was taken.
    if (bindings.IsEmpty()) {
        QV_FATAL("Cannot unbind OpenGL context: no reference context");
        return;
    }
    // Passing no context and no surfaces makes EGL release the thread's current context; the
    // display is still required.
    Calls().MakeCurrent(bindings[0].display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

} // namespace Engine::GL
