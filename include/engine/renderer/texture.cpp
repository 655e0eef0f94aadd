// texture.cpp - texture upload, formats and filters.
#include "include/engine/renderer/texture.h"

#include <cstring>

#include <GL/gl.h>
#include <GL/glext.h>

#include "include/engine/renderer/context.h"
#include "include/engine/renderer/entry_points.h"
#include "include/engine/renderer/gl_error.h"
#include "include/except/assert.h"
#include "include/string/conversion.h"
#include "include/string/str_class.h"

namespace Engine {

// Uploads 8-bit pixel data into a GL texture and looks after its handle. LoadPixels works in a
// fixed order: take the context, save the texture state, create the handle on first use, bind, set
// wrapping and filter, record the description, choose the formats, then send the pixels. Errors
// are read between the stages, so the message tells which one failed. PackedRows and PopAndThrow
// put changed GL state back when a stage throws.
void GenericTexture::SetDescription(std::int32_t w, std::int32_t h, std::uint8_t c, std::int32_t d)
{
    width = w;
    height = h;
    channels = c;
    dimensions = d;
}

namespace GL {

namespace {

constexpr GLenum maxAnisotropyParameter = 0x84FE; // GL_TEXTURE_MAX_ANISOTROPY(_EXT)

/// The context lists the anisotropic filtering extension (EXT or ARB form) as a whole word.
bool HasAnisotropicFiltering()
{
    const GLubyte* list = Calls().GetString(GL_EXTENSIONS);
    if (!list) {
        Calls().GetError(); // a core profile has no such list; leave no error behind
        return false;
    }
    const char* text = reinterpret_cast<const char*>(list);
    for (const char* name : {"GL_EXT_texture_filter_anisotropic", "GL_ARB_texture_filter_anisotropic"}) {
        const std::size_t n = std::strlen(name);
        // A hit counts only between spaces or the ends of the list, so a longer name that contains
        // this one does not match; the search then goes on behind the hit. Testing at == text
        // first keeps at[-1] from reading before the list.
        for (const char* at = std::strstr(text, name); at; at = std::strstr(at + n, name))
            if ((at == text || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0'))
                return true;
    }
    return false;
}

/// Sets the unpack alignment to 1 for packed rows and puts the context's own value back.
class PackedRows {
public:
    // With an alignment of 4, GL would step 16 bytes for a row of 5 RGB pixels, while packed rows
    // are 15 bytes apart, and each row would be read further out of place.
    PackedRows()
    {
        Calls().GetIntegerv(GL_UNPACK_ALIGNMENT, &saved);
        if (saved != 1)
            Calls().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    ~PackedRows()
    {
        if (saved != 1)
            Calls().PixelStorei(GL_UNPACK_ALIGNMENT, saved);
    }
    PackedRows(const PackedRows&) = delete;
    PackedRows& operator=(const PackedRows&) = delete;

private:
    // Starting at 1 means that a query which writes nothing leaves the alignment untouched in both
    // constructor and destructor.
    GLint saved = 1;
};

/// "(<error>) using internal format 0x<hex> and import format 0x<hex>" after the chance prefix.
StringA LoadFaultText(const char* chance, GLenum error, GLenum internalFormat, GLenum importFormat)
{
    return StringA(chance) + "OpenGL reports general fault while trying to load texture (" + ErrorName(error) +
           ") using internal format 0x" + IntToHex(static_cast<int>(internalFormat), 4) +
           " and import format 0x" + IntToHex(static_cast<int>(importFormat), 4);
}

/// Restores the saved texture attribute group, then throws a transfer fault with text.
[[noreturn]] void PopAndThrow(const StringA& text)
{
    // The attribute stack has no guard object, so the pop must come before the throw. The unpack
    // alignment is not part of this group; PackedRows restores it during unwinding.
    Calls().PopAttrib();
    throw Except::Renderer::TextureTransfer::GeneralFault(text.c_str());
}

} // namespace

// Layout 2 matters only for one or two channels, layout 4 only for three or four; other codes take
// the second choice. Three channels with layout 4 give GL_RGB8 and GL_BGR, one channel with layout
// 4 gives GL_ALPHA8 and GL_ALPHA.
void Texture::formatAt(unsigned channels, int layout, unsigned int& internalFormat, unsigned int& importFormat)
{
    switch (channels) {
    case 1:
        internalFormat = layout == 2 ? GL_R8 : GL_ALPHA8;
        importFormat = layout == 2 ? GL_RED : GL_ALPHA;
        return;
    case 2:
        internalFormat = layout == 2 ? GL_RG8 : GL_LUMINANCE8_ALPHA8;
        importFormat = GL_RG;
        return;
    case 3:
        internalFormat = GL_RGB8;
        importFormat = layout == 4 ? GL_BGR : GL_RGB;
        return;
    case 4:
        internalFormat = GL_RGBA8;
        importFormat = layout == 4 ? GL_BGRA : GL_RGBA;
        return;
    default:
        QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, "Unsupported channel count: " +
                                                                     StringA(channels)));
    }
}

// Works on whatever texture is bound to target, so LoadPixels binds first. Type 1 smooths only
// enlarged textures; types 2 and 3 also blend within mipmap levels, and 3 blends between two
// levels as well.
bool Texture::configureFilter(unsigned int target, int& filterType, float maxAnisotropy)
{
    GLint minification = GL_NEAREST;
    GLint magnification = GL_NEAREST;
    bool mipmaps = false;
    switch (filterType) {
    case 0:
        break;
    case 1:
        magnification = GL_LINEAR;
        break;
    case 2:
        minification = GL_LINEAR_MIPMAP_NEAREST;
        magnification = GL_LINEAR;
        mipmaps = true;
        break;
    case 3:
        minification = GL_LINEAR_MIPMAP_LINEAR;
        magnification = GL_LINEAR;
        mipmaps = true;
        break;
    default:
        QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, "Unexpected filter type #" + StringA(filterType)));
        return false;
    }
    // Needed for types 0 and 1 too, because GL's default minification filter expects mipmaps.
    Calls().TexParameteri(target, GL_TEXTURE_MIN_FILTER, minification);
    // GL refuses a maximum anisotropy below 1 (invalid value), and a context without the
    // extension knows no such parameter (invalid enumeration).
    if (mipmaps && maxAnisotropy >= 1.0f && HasAnisotropicFiltering())
        Calls().TexParameterf(target, maxAnisotropyParameter, maxAnisotropy);
    Calls().TexParameteri(target, GL_TEXTURE_MAG_FILTER, magnification);
    return mipmaps;
}

void Texture::LoadPixels(unsigned channelCount, const unsigned char* pixels, unsigned w, unsigned h,
                         int& layoutCode, float maxAnisotropy, int& filterType)
{
    if (w == 0 || h == 0)
        throw Except::Renderer::TextureTransfer::ParameterFault(
            (StringA("Invalid data dimensions (width=") + StringA(w) + ", height=" + StringA(h) +
             ", channels=" + StringA(channelCount) + ")")
                .c_str());
    // Stored before the first GL call, so an upload that fails later has still changed it.
    layout = layoutCode;
    ContextLock lock;
    EntryPoints& gl = Calls();
    // Drops an error left by earlier GL calls, which would otherwise be blamed on this upload.
    gl.GetError();
    gl.PushAttrib(GL_TEXTURE_BIT);
    if (handle == 0) {
        gl.GetError();
        gl.GenTextures(1, &handle);
        const GLenum error = gl.GetError();
        if (handle == 0 || error != GL_NO_ERROR)
            PopAndThrow(StringA("OpenGL refused to create texture handle (") + ErrorName(error) + ")");
    }
    // Only the height decides: 256 by 1 becomes one-dimensional, 1 by 256 stays two-dimensional.
    const bool twoDimensional = h != 1;
    const GLenum target = twoDimensional ? GL_TEXTURE_2D : GL_TEXTURE_1D;
    gl.BindTexture(target, handle);
    gl.TexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (twoDimensional)
        gl.TexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const bool mipmaps = configureFilter(target, filterType, maxAnisotropy);
    if (const GLenum error = gl.GetError(); error != GL_NO_ERROR)
        PopAndThrow(StringA("OpenGL reports general fault while trying to configure texture handle (") +
                    ErrorName(error) + ")");

    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    channels = static_cast<std::uint8_t>(channelCount);
    dimensions = twoDimensional ? 2 : 1;
    gl.GetError();
    unsigned int internalFormat = 0;
    unsigned int importFormat = 0;
    formatAt(channelCount, layoutCode, internalFormat, importFormat);
    const GLsizei sw = static_cast<GLsizei>(w);
    const GLsizei sh = static_cast<GLsizei>(h);
    const GLint internal = static_cast<GLint>(internalFormat);
    {
        PackedRows packed;
        // GLU writes level 0 and the smaller levels itself, so this branch needs no TexImage call.
        // Null pixels go to the other branch, since GLU has nothing to scale.
        if (pixels && mipmaps && !Optional().glGenerateMipmap) {
            const GLint result =
                twoDimensional
                    ? gl.Build2DMipmaps(target, internal, sw, sh, importFormat, GL_UNSIGNED_BYTE, pixels)
                    : gl.Build1DMipmaps(target, internal, sw, importFormat, GL_UNSIGNED_BYTE, pixels);
            // GLU reports failure through its return value, 0 meaning success, so GetError alone
            // would not be enough here.
            if (result != 0) {
                const GLubyte* text = gl.ErrorString(static_cast<GLenum>(result));
                PopAndThrow(StringA("GLU failed to build mipmaps (") +
                            (text ? reinterpret_cast<const char*>(text) : "unknown GLU error") + ")");
            }
        } else {
            if (twoDimensional)
                gl.TexImage2D(target, 0, internal, sw, sh, 0, importFormat, GL_UNSIGNED_BYTE, pixels);
            else
                gl.TexImage1D(target, 0, internal, sw, 0, importFormat, GL_UNSIGNED_BYTE, pixels);
            // Checked before the mipmaps are made, so that "First chance" means level 0 itself was
            // refused.
            if (const GLenum error = gl.GetError(); error != GL_NO_ERROR)
                PopAndThrow(LoadFaultText("First chance: ", error, internalFormat, importFormat));
            if (pixels && mipmaps)
                Optional().glGenerateMipmap(target);
        }
    }
    // The group is already popped when the last check runs, so it throws directly; PopAndThrow
    // would pop a second time. "Second chance" covers errors from mipmap generation and from
    // restoring the state.
    gl.PopAttrib();
    if (const GLenum error = gl.GetError(); error != GL_NO_ERROR)
        throw Except::Renderer::TextureTransfer::GeneralFault(
            LoadFaultText("Second chance: ", error, internalFormat, importFormat).c_str());
}

void Texture::Release()
{
    // If taking the lock throws, Reset below is not reached and the handle is kept;
    // ReleaseFromDestructor then counts it and resets.
    if (handle != 0) {
        ContextLock lock;
        Calls().DeleteTextures(1, &handle);
    }
    Reset();
}

// Deletes nothing in GL, so a live handle must go through Release first. The layout code keeps its
// last value.
void Texture::Reset()
{
    handle = 0;
    width = 0;
    height = 0;
    channels = 3;
    dimensions = 0;
}

} // namespace GL
} // namespace Engine
