// statics.h - the renderer's process-wide objects, built together on first use.
//
// The first call of Statics() (or of contextBindings()) builds every object below in the order
// of its members; they are destroyed after main in the reverse order. At start:
//   renderState          switches off, off, off, on, on, off, off; values 0; default texture
//                        without a handle
//   variableMap          "fog" = 1, "lighting" = 2, changed; no user configurations
//   userConfiguration    no map, no values, no configurations
//   configuration        no values; first = userConfiguration, second = renderConfiguration;
//                        valid, not registered, not changed
//   textureReference     0 by 0 pixels, 3 channels, no dimensions
//   contextBindings      empty
//   renderConfiguration  no configurations, no light types
//   the remaining lists and tables empty; settings with an empty name and every value 0 (the
//   maximum anisotropy among them)
// Nothing in the programs changes them after construction.
#pragma once

#include <cstdint>

#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/container/strategy.h"
#include "include/engine/renderer/context.h"
#include "include/engine/renderer/render_state.h"
#include "include/engine/renderer/shader_template.h"
#include "include/engine/renderer/texture.h"
#include "include/string/str_class.h"

namespace Engine {

/// Every process-wide object of the renderer, in the order they are built.
struct RendererStatics {
    RendererStatics();

    GL::RenderState renderState;
    GLShader::Template::VariableMap variableMap;
    GLShader::Template::UserConfiguration userConfiguration;
    GLShader::Template::Configuration configuration;
    GL::Texture::Reference textureReference;
    OpenGL::ContextBindings contextBindings;
    GLShader::Template::RenderConfiguration renderConfiguration;
    ::Container::Buffer<GLShader::Template::LightShadowAttachment, 0, Strategy::Swap> shadowAttachments;
    HashContainer<StringA> texts; ///< owns one text per key
    GenericHashTable<Resolution, std::uint64_t> resolutions;
    ::Container::Buffer<Extension::DepthBuffer, 0, Strategy::Copy> depthBuffers;
    IndexTable<std::uint64_t> indices;
    OpenGL::Settings settings;
};

/// The process's renderer objects, built on the first call.
RendererStatics& Statics();

} // namespace Engine
