// egl_context.cpp - the surfaceless EGL display, contexts and framebuffers of the GL tests.
#include "support/gl/egl_context.h"

#include <EGL/eglext.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace GLTest {

namespace {

// Opens one surfaceless EGL display for the whole process and builds desktop GL contexts and
// offscreen framebuffers on it. Context takes the display from Display(), or copies its failure
// text, and Fixture turns that text into a skip or a failure of the test. Framebuffer looks its
// entry points up through EGL and calls GL in its constructor and destructor, so the same context
// must be current at both. Fixture clears the registered bindings before it destroys its context,
// so none of them outlives the handle.
struct SurfacelessDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string failure;

    SurfacelessDisplay()
    {
        // Queried without a display, EGL lists its client extensions, or gives null where it has
        // no such list; hence the null test before strstr.
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            failure = "EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless)";
            return;
        }
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            failure = "EGL has no eglGetPlatformDisplayEXT";
            return;
        }
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            failure = "cannot open the surfaceless EGL display (error 0x" + Hex(eglGetError()) + ")";
            return;
        }
        const char* extensions = eglQueryString(d, EGL_EXTENSIONS);
        // The first lets a context be created without a config, the second lets it be current
        // without a surface; Context does both.
        for (const char* needed : {"EGL_KHR_no_config_context", "EGL_KHR_surfaceless_context"})
            if (!extensions || !std::strstr(extensions, needed)) {
                failure = std::string("the EGL display lacks ") + needed;
                return;
            }
        if (!eglBindAPI(EGL_OPENGL_API)) {
            failure = "EGL cannot bind the desktop OpenGL API";
            return;
        }
        // Set last, so that each early return leaves EGL_NO_DISPLAY beside its reason, which is
        // what Context tests.
        display = d;
    }

    static std::string Hex(EGLint v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
        return text;
    }
};

// A failed opening is kept too, so later contexts report the same reason without another try.
SurfacelessDisplay& Display()
{
    // Opened once; never terminated, so contexts of later tests reuse it.
    static SurfacelessDisplay* display = new SurfacelessDisplay;
    return *display;
}

template <class F> F Proc(const char* name)
{
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

} // namespace

Context::Context()
{
    SurfacelessDisplay& d = Display();
    if (d.display == EGL_NO_DISPLAY) {
        failure = d.failure;
        return;
    }
    eglBindAPI(EGL_OPENGL_API); // the bound API is per thread
    EGLContext c = eglCreateContext(d.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (c == EGL_NO_CONTEXT) {
        failure = "cannot create a desktop GL context without a config (error 0x" +
                  SurfacelessDisplay::Hex(eglGetError()) + ")";
        return;
    }
    // Both are set before MakeCurrent(), which reads them. If that call fails, the test gets a
    // failure but Ready() stays true.
    display = d.display;
    context = c;
    MakeCurrent();
}

Context::~Context()
{
    if (context == EGL_NO_CONTEXT)
        return;
    // EGL puts off destroying a context that is current, so it is released first; another context
    // current on this thread is left alone.
    if (eglGetCurrentContext() == context)
        MakeNoneCurrent();
    eglDestroyContext(display, context);
}

void Context::MakeCurrent()
{
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        ADD_FAILURE() << "eglMakeCurrent refused the test context (error " << eglGetError() << ")";
}

void Context::MakeNoneCurrent()
{
    EGLDisplay d = eglGetCurrentDisplay();
    if (d != EGL_NO_DISPLAY)
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

Engine::OpenGL::GLBinding Context::Binding() const
{
    return Engine::OpenGL::GLBinding{display, EGL_NO_SURFACE, context};
}

Framebuffer::Framebuffer(int w, int h) : width(w), height(h)
{
    auto genFramebuffers = Proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    auto bindFramebuffer = Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    auto genRenderbuffers = Proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
    auto bindRenderbuffer = Proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
    auto storage = Proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
    auto attach = Proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
    auto status = Proc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
    // Returning here leaves both names 0 and complete false, so the destructor has nothing to
    // delete.
    if (!genFramebuffers || !bindFramebuffer || !genRenderbuffers || !bindRenderbuffer || !storage ||
        !attach || !status)
        return;
    genRenderbuffers(1, &renderbuffer);
    bindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    genFramebuffers(1, &framebuffer);
    bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    complete = status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glViewport(0, 0, width, height);
}

Framebuffer::~Framebuffer()
{
    auto bindFramebuffer = Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    auto deleteFramebuffers = Proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
    auto deleteRenderbuffers = Proc<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
    if (bindFramebuffer)
        bindFramebuffer(GL_FRAMEBUFFER, 0);
    if (deleteFramebuffers && framebuffer)
        deleteFramebuffers(1, &framebuffer);
    if (deleteRenderbuffers && renderbuffer)
        deleteRenderbuffers(1, &renderbuffer);
}

std::vector<std::uint8_t> Framebuffer::ReadRGBA() const
{
    // The cast comes first so that the product is formed in size_t: 64 by 32 pixels give 8192
    // bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // Rows must follow each other without padding. At width 3 a row has 12 bytes, which an
    // alignment of 8 would stretch to 16, past the end of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void Fixture::SetUp()
{
    Engine::OpenGL::contextBindings().Clear();
    context = std::make_unique<Context>();
    if (context->Ready())
        return;
    const std::string reason = "no headless GL: " + context->Failure();
    // The variable only has to exist; its value is not read. FAIL and GTEST_SKIP both return from
    // here, and googletest then leaves the test body out.
    if (std::getenv("QV_GL_REQUIRED"))
        FAIL() << reason << " (QV_GL_REQUIRED is set)";
    GTEST_SKIP() << reason;
}

void Fixture::TearDown()
{
    Engine::OpenGL::contextBindings().Clear();
    context.reset();
}

} // namespace GLTest
