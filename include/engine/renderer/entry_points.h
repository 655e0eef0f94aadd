// entry_points.h - every OpenGL, GLU and EGL function the renderer calls, in one table.
//
// The wrapper never calls a driver function by its name: it calls through Engine::GL::Calls(),
// whose entries start at the libraries' own functions. A test swaps entries to count the calls
// or to make one of them fail, so "no GL call was made" and every error path can be checked.
//
// Beside the table stand the optional entry points of buffer objects and of mipmap generation.
// They start empty and nothing in the programs fills them; while glBindBuffer is empty a buffer
// upload reports failure, and while glGenerateMipmap is empty mipmaps come from GLU.
//
// Invariants:
//   1. Every entry of the table is set at all times (a test puts back what it swapped).
//   2. The table and the optional entry points are written only while no GL work runs.
#pragma once

#include <EGL/egl.h>
#include <GL/gl.h>

namespace Engine::GL {

/// The driver functions of the wrapper (GL 1.x, GLU, and EGL for the current context).
struct EntryPoints {
    GLenum (*GetError)();
    const GLubyte* (*GetString)(GLenum name);
    void (*GetIntegerv)(GLenum name, GLint* value);
    void (*PixelStorei)(GLenum name, GLint value);
    void (*PushAttrib)(GLbitfield mask);
    void (*PopAttrib)();
    void (*GenTextures)(GLsizei n, GLuint* textures);
    void (*BindTexture)(GLenum target, GLuint texture);
    void (*TexParameteri)(GLenum target, GLenum name, GLint value);
    void (*TexParameterf)(GLenum target, GLenum name, GLfloat value);
    void (*TexImage1D)(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border,
                       GLenum format, GLenum type, const void* pixels);
    void (*TexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                       GLint border, GLenum format, GLenum type, const void* pixels);
    void (*DeleteTextures)(GLsizei n, const GLuint* textures);
    GLint (*Build1DMipmaps)(GLenum target, GLint internalFormat, GLsizei width, GLenum format,
                            GLenum type, const void* pixels);
    GLint (*Build2DMipmaps)(GLenum target, GLint internalFormat, GLsizei width, GLsizei height,
                            GLenum format, GLenum type, const void* pixels);
    const GLubyte* (*ErrorString)(GLenum error); ///< GLU's text of a GL or GLU error code
    EGLContext (*GetCurrentContext)();
    EGLBoolean (*MakeCurrent)(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context);
};

/// The process's table (invariant 1).
EntryPoints& Calls();

/// Optional entry points, empty until their owner loads them (nothing in the programs does).
struct OptionalEntryPoints {
    void (*glGenBuffers)(GLsizei n, GLuint* buffers) = nullptr;
    void (*glBindBuffer)(GLenum target, GLuint buffer) = nullptr;
    void (*glBufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage) = nullptr;
    void (*glDeleteBuffers)(GLsizei n, const GLuint* buffers) = nullptr;
    void (*glGenerateMipmap)(GLenum target) = nullptr;
};

/// The process's optional entry points (invariant 2).
OptionalEntryPoints& Optional();

} // namespace Engine::GL
