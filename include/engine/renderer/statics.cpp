// statics.cpp - the one place where the renderer's process-wide objects are built.
#include "include/engine/renderer/statics.h"

namespace Engine {

RendererStatics::RendererStatics()
{
    variableMap.names.Clear(); // back to 4 empty slots before the two names go in
    variableMap.names.Set(StringA("fog"), 1);
    variableMap.names.Set(StringA("lighting"), 2);
    variableMap.changed = true;
    configuration.first = &userConfiguration;
    configuration.second = &renderConfiguration;
    configuration.valid = true;
}

RendererStatics& Statics()
{
    static RendererStatics statics;
    return statics;
}

namespace OpenGL {

ContextBindings& contextBindings()
{
    return Statics().contextBindings;
}

} // namespace OpenGL
} // namespace Engine
