// texture.h - textures: their description, the GL texture object and its upload.
//
// Engine::GL::Texture owns one GL texture name. The first upload creates it, later uploads reuse
// it; a texture may change size, channels and dimensions with each upload. An upload runs under a
// ContextLock (context.h) and inside a saved texture attribute group, restored on every way out.
//
// Promises of loadPixels:
//   1. Width or height 0 throws Except::Renderer::TextureTransfer::ParameterFault before any
//      GL call: "Invalid data dimensions (width=W, height=H, channels=C)".
//   2. Height 1 gives a one-dimensional texture with only its S wrap mode set (clamp to edge);
//      any other height a two-dimensional one with S and T set.
//   3. Every GL error throws Except::Renderer::TextureTransfer::GeneralFault naming the error;
//      the handle stays, the description changes only once the filter was configured.
//   4. Pixels are rows packed one byte per channel, whatever the context's unpack alignment;
//      the context's alignment is left as it was.
//   5. A filter that needs mipmaps gets them from GLU while glGenerateMipmap is not loaded; GLU
//      rescales a level 0 whose sides are not powers of two. A GLU failure throws
//      Except::Renderer::TextureTransfer::GeneralFault "GLU failed to build mipmaps (<GLU text>)".
//   6. Null pixels only allocate level 0 and make no mipmaps.
//   7. The maximum anisotropy is set only for mipmapped filters, only when the context has the
//      anisotropic filtering extension and only for a value of at least 1 (GL refuses less).
#pragma once

#include <cstdint>

#include "include/engine/renderer/gl_object.h"

namespace Engine {

/// The description of a texture.
class GenericTexture {
public:
    GenericTexture() = default;
    GenericTexture(std::int32_t width, std::int32_t height, std::uint8_t channels, std::int32_t dimensions)
        : width(width), height(height), channels(channels), dimensions(dimensions)
    {
    }
    virtual ~GenericTexture() = default;

    /// Stores the four values.
    virtual void SetDescription(std::int32_t width, std::int32_t height, std::uint8_t channels,
                                std::int32_t dimensions);

    std::int32_t width = 0;    ///< pixels
    std::int32_t height = 0;   ///< pixels
    std::uint8_t channels = 3; ///< bytes per pixel
    std::int32_t dimensions = 0; ///< 0 none, 1 one-dimensional, 2 two-dimensional
};

namespace GL {

/// A reference to an object of T described by D; empty when built.
template <class T, class D> class Reference {
public:
    T* target = nullptr; ///< the referenced object, not owned
};

/// A GL texture object.
class Texture : public Container<unsigned int>, public GenericTexture {
public:
    class Reference;

    Texture() = default;
    ~Texture() override { ReleaseFromDestructor(); }

    /// Does nothing: a texture's description changes only by loadPixels and Reset.
    void SetDescription(std::int32_t, std::int32_t, std::uint8_t, std::int32_t) override {}

    /// Uploads width x height pixels of Channels bytes each (promises above). layout selects the
    /// import format (formatAt); filterType is 0 to 3 (configureFilter).
    template <unsigned Channels>
    void loadPixels(const unsigned char* pixels, unsigned width, unsigned height, int& layout,
                    float maxAnisotropy, int& filterType)
    {
        LoadPixels(Channels, pixels, width, height, layout, maxAnisotropy, filterType);
    }

    /// The internal and import formats of a channel count and layout code. A count outside 1 to 4
    /// is a fatal report "Unsupported channel count: <count>".
    static void formatAt(unsigned channels, int layout, unsigned int& internalFormat, unsigned int& importFormat);

    /// Sets the minification filter, the maximum anisotropy (promise 7) and the magnification
    /// filter of the texture bound to target; true when the filter needs mipmaps. A filter type
    /// outside 0 to 3 is a fatal report "Unexpected filter type #<type>".
    static bool configureFilter(unsigned int target, int& filterType, float maxAnisotropy);

    /// Deletes the GL texture under a ContextLock (when there is a handle), then resets.
    void Release() override;
    /// Handle 0, 0 by 0 pixels, 3 channels, no dimensions.
    void Reset() override;

    int layout = 0; ///< the layout code of the last upload

private:
    void LoadPixels(unsigned channels, const unsigned char* pixels, unsigned width, unsigned height,
                    int& layout, float maxAnisotropy, int& filterType);
};

/// A texture reference with a description of its own.
class Texture::Reference : public GL::Reference<Texture, GenericTexture>, public GenericTexture {
public:
    Reference() : GenericTexture(0, 0, 3, 0) {}
};

} // namespace GL
} // namespace Engine
