// render_state.h - the default render state and the renderer's settings.
//
// Both exist once per process (statics.h). The fractal surface reads two values: the fifth
// switch (vertex-buffer uploads) and the maximum anisotropy it passes to texture uploads. Nothing
// else reads or changes them; the meaning of the other values is not fixed.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/container/strategy.h"
#include "include/engine/renderer/texture.h"
#include "include/string/str_class.h"

namespace Engine {

class Light; ///< a light source of the scene; the render state lists them by pointer

namespace GL {

/// The default render state.
class RenderState {
public:
    static constexpr int vertexBufferSwitch = 4; ///< the fifth switch: upload segment vertices

    /// Vertex buffers are uploaded while the fifth switch is on.
    bool UsesVertexBuffers() const { return switches[vertexBufferSwitch]; }

    bool switches[7] = {false, false, false, true, true, false, false};
    std::uint64_t values[3] = {};
    std::uint8_t bytes[2] = {};
    ::Container::Buffer<Light*, 8, Strategy::Primitive> lights; ///< room for 8 before it grows
    std::uint64_t value = 0;
    std::uint8_t blocks[3][128] = {};
    Texture defaultTexture; ///< no handle; released with the state
};

} // namespace GL

namespace OpenGL {

/// The renderer's settings.
struct Settings {
    StringA name;
    float maxAnisotropy = 0.0f;  ///< passed to every segment texture upload
    std::uint8_t values[28] = {}; ///< with maxAnisotropy, 32 bytes of values
    Array<StringA> lists[2];
};

} // namespace OpenGL
} // namespace Engine
