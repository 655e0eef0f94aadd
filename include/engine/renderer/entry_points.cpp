// entry_points.cpp - the driver table starts at the libraries' own functions.
#include "include/engine/renderer/entry_points.h"

#include <GL/glu.h>

namespace Engine::GL {

namespace {

// Constant-initialised: the table exists before any code of the process runs.
EntryPoints table = {
    glGetError,     glGetString,    glGetIntegerv, glPixelStorei,    glPushAttrib,
    glPopAttrib,    glGenTextures,  glBindTexture, glTexParameteri,  glTexParameterf,
    glTexImage1D,   glTexImage2D,   glDeleteTextures, gluBuild1DMipmaps, gluBuild2DMipmaps,
    gluErrorString, eglGetCurrentContext, eglMakeCurrent,
};

OptionalEntryPoints optional;

} // namespace

EntryPoints& Calls()
{
    return table;
}

OptionalEntryPoints& Optional()
{
    return optional;
}

} // namespace Engine::GL
