// Texture upload under a headless GL context: filters, targets, formats, mipmaps, faults.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "include/engine/renderer/texture.h"
#include "support/gl/call_log.h"
#include "support/gl/egl_context.h"

namespace {

using Engine::GL::Texture;
using GLTest::CallLog;
using GLTest::Entry;

/// width x height x channels bytes, each a different value.
std::vector<std::uint8_t> Pattern(unsigned width, unsigned height, unsigned channels)
{
    std::vector<std::uint8_t> bytes(width * height * channels);
    // The values wrap at 256: byte 34 is 255 and byte 35 is 6. As 7 is odd, a value returns only
    // after 256 bytes, and the largest pattern used here has 8 x 8 x 3 = 192, so a shifted or
    // swapped byte shows.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(17 + i * 7);
    return bytes;
}

/// Level 0 of the texture bound to target, as packed rows of channels bytes (RGB or RGBA).
std::vector<std::uint8_t> ReadLevel(GLenum target, int level, unsigned channels)
{
    // The size is asked of GL, not passed in, so a level that was rescaled is read at its real
    // size. For a one-dimensional target the height stays 1.
    GLint w = 0, h = 1;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
    if (target == GL_TEXTURE_2D)
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * channels);
    // With GL's initial pack alignment of 4, a row of 5 RGB pixels would be written as 16 bytes
    // instead of 15 and run past the end of the vector. The setting stays in force afterwards, but
    // it concerns reading back only, not uploads.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, level, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, bytes.data());
    return bytes;
}

GLint TexParameter(GLenum target, GLenum name)
{
    // GL writes nothing when a query fails, so -1, which is no filter or wrap mode, marks a failed
    // query.
    GLint value = -1;
    glGetTexParameteriv(target, name, &value);
    return value;
}

// Without the anisotropy extension this query is itself a GL error and returns -1, so callers ask
// ContextHasAnisotropy first.
GLfloat Anisotropy(GLenum target)
{
    GLfloat value = -1;
    glGetTexParameterfv(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
    return value;
}

// A level that was never defined has size 0, while -1 means that the query failed; the tests use
// the 0 to show that no mipmap exists.
GLint LevelSize(GLenum target, int level, GLenum name)
{
    GLint value = -1;
    glGetTexLevelParameteriv(target, level, name, &value);
    return value;
}

bool ContextHasAnisotropy()
{
    // glGetString returns null when it fails, for instance with no current context; that counts as
    // no extension.
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return list && std::strstr(list, "GL_EXT_texture_filter_anisotropic");
}

class TextureUpload : public GLTest::Fixture {};

// The type passed in, the two GL filters it must set, and the expected return value, which says
// whether the filter needs mipmaps.
struct FilterRow {
    int filter;
    GLint minification;
    GLint magnification;
    bool mipmaps;
};

TEST_F(TextureUpload, ConfigureFilterSetsEachTypeAndTheAnisotropyOnlyWhereItMay)
{
    const FilterRow rows[] = {
        {0, GL_NEAREST, GL_NEAREST, false},
        {1, GL_NEAREST, GL_LINEAR, false},
        {2, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, true},
        {3, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, true},
    };
    const bool anisotropic = ContextHasAnisotropy();
    for (const FilterRow& r : rows)
        for (float anisotropy : {0.0f, 0.5f, 4.0f}) {
            // Filters and anisotropy belong to the texture object, so a new one for each pass
            // starts from GL's defaults and cannot show what the pass before had set.
            GLuint name = 0;
            glGenTextures(1, &name);
            glBindTexture(GL_TEXTURE_2D, name);
            int filter = r.filter;
            EXPECT_EQ(Texture::configureFilter(GL_TEXTURE_2D, filter, anisotropy), r.mipmaps) << r.filter;
            // GL refuses an anisotropy below 1 as an invalid value, so passing 0 or 0.5 through
            // would show up here.
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "filter " << r.filter << ", anisotropy " << anisotropy;
            EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), r.minification) << r.filter;
            EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), r.magnification) << r.filter;
            if (anisotropic) {
                // Filter 3 with 4 gives 4, filter 3 with 0.5 gives 1, and filter 1 with 4 gives 1
                // because it has no mipmaps.
                const float expected = r.mipmaps && anisotropy >= 1.0f ? anisotropy : 1.0f; // 1 is GL's default
                EXPECT_EQ(Anisotropy(GL_TEXTURE_2D), expected) << "filter " << r.filter << ", anisotropy " << anisotropy;
            }
            glDeleteTextures(1, &name);
        }
}

TEST_F(TextureUpload, NoAnisotropyParameterWhereTheValueIsBelowOne)
{
    // The renderer's settings hold 0: a mipmapped upload with it sets no anisotropy at all.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    CallLog log;
    int filter = 3;
    Texture::configureFilter(GL_TEXTURE_2D, filter, 0.0f);
    // Reading the parameter back could not tell a skipped call from one that set 1, so the calls
    // are counted. The two integer calls are the minification and magnification filters.
    EXPECT_EQ(log[Entry::TexParameterf], 0);
    EXPECT_EQ(log[Entry::TexParameteri], 2);
    glDeleteTextures(1, &name);
}

TEST_F(TextureUpload, NearestFilterKeepsTheBytesOfEveryChannelCount)
{
    // RGB rows of these widths have 24, 15 and 9 bytes. Only the first is a multiple of 4, so a
    // row-padding mistake would pass at width 8 and fail at 5 and 3.
    for (unsigned width : {8u, 5u, 3u}) {
        const std::vector<std::uint8_t> rgb = Pattern(width, 4, 3);
        Texture texture;
        int layout = 0, filter = 0;
        texture.loadPixels<3>(rgb.data(), width, 4, layout, 0.0f, filter);
        EXPECT_EQ(texture.width, int(width));
        EXPECT_EQ(texture.height, 4);
        EXPECT_EQ(texture.channels, 3);
        EXPECT_EQ(texture.dimensions, 2);
        EXPECT_NE(texture.Handle(), 0u);
        // ReadLevel and TexParameter look at whatever is bound to the target, so the texture is
        // bound by name first.
        glBindTexture(GL_TEXTURE_2D, texture.Handle());
        EXPECT_EQ(ReadLevel(GL_TEXTURE_2D, 0, 3), rgb) << "width " << width;
        EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    }
    const std::vector<std::uint8_t> rgba = Pattern(4, 4, 4);
    Texture texture;
    int layout = 0, filter = 0;
    texture.loadPixels<4>(rgba.data(), 4, 4, layout, 0.0f, filter);
    glBindTexture(GL_TEXTURE_2D, texture.Handle());
    EXPECT_EQ(ReadLevel(GL_TEXTURE_2D, 0, 4), rgba);
    EXPECT_EQ(texture.channels, 4);
}

TEST_F(TextureUpload, RowsArePackedWhateverTheContextsAlignmentAndItIsLeftAsItWas)
{
    // Under alignment 8 GL would step 16 bytes from row to row and read up to byte 41 of a 27-byte
    // buffer, so the upload has to set its own alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    const std::vector<std::uint8_t> rgb = Pattern(3, 3, 3); // 9-byte rows
    Texture texture;
    int layout = 0, filter = 0;
    texture.loadPixels<3>(rgb.data(), 3, 3, layout, 0.0f, filter);
    glBindTexture(GL_TEXTURE_2D, texture.Handle());
    EXPECT_EQ(ReadLevel(GL_TEXTURE_2D, 0, 3), rgb);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
    // 4 is GL's initial value.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST_F(TextureUpload, OnePixelHighIsOneDimensionalWithOnlyTheSWrapSet)
{
    const std::vector<std::uint8_t> row = Pattern(16, 1, 3);
    Texture texture;
    int layout = 0, filter = 0;
    CallLog log;
    // A height of 1 is what selects the one-dimensional path; the caller passes no separate flag
    // for it.
    texture.loadPixels<3>(row.data(), 16, 1, layout, 0.0f, filter);
    EXPECT_EQ(texture.dimensions, 1);
    EXPECT_EQ(log[Entry::TexImage1D], 1);
    EXPECT_EQ(log[Entry::TexImage2D], 0);
    // A texture name keeps the target it was first bound to, so binding this one as GL_TEXTURE_2D
    // would be an error.
    glBindTexture(GL_TEXTURE_1D, texture.Handle());
    EXPECT_EQ(ReadLevel(GL_TEXTURE_1D, 0, 3), row);
    EXPECT_EQ(TexParameter(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(TexParameter(GL_TEXTURE_1D, GL_TEXTURE_WRAP_T), GL_REPEAT); // untouched
}

TEST_F(TextureUpload, MipmappedFilterBuildsTheChainThroughGluAndRescalesLevelZero)
{
    const std::vector<std::uint8_t> rgb = Pattern(6, 5, 3);
    Texture texture;
    int layout = 0, filter = 3;
    {
        // The block ends this log before the next one is made further down, and keeps the size
        // queries out of it.
        CallLog log;
        texture.loadPixels<3>(rgb.data(), 6, 5, layout, 0.0f, filter);
        EXPECT_EQ(log[Entry::Build2DMipmaps], 1);
        EXPECT_EQ(log[Entry::TexImage2D], 0);
        EXPECT_EQ(log[Entry::TexImage1D], 0);
    }
    // The description keeps what was asked for; the level GLU made is a power of two.
    EXPECT_EQ(texture.width, 6);
    EXPECT_EQ(texture.height, 5);
    glBindTexture(GL_TEXTURE_2D, texture.Handle());
    const GLint w = LevelSize(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH);
    const GLint h = LevelSize(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT);
    // w & (w - 1) clears the lowest set bit, which leaves 0 for a power of two: 8 & 7 is 0, but 6
    // & 5 is 4. The test for w > 0 is needed because 0 would pass the bit check as well.
    EXPECT_TRUE(w > 0 && (w & (w - 1)) == 0) << w;
    EXPECT_TRUE(h > 0 && (h & (h - 1)) == 0) << h;
    EXPECT_NE(w, 6);
    // The whole chain, down to 1 x 1.
    int level = 0;
    // Counts how often the longer side can be halved: 8 goes to 4, 2 and 1, so the last level is
    // 3. The shorter side reaches 1 earlier and stays there.
    for (GLint s = std::max(w, h); s > 1; s /= 2)
        ++level;
    EXPECT_EQ(LevelSize(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(LevelSize(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT), 1);

    // A one-pixel-high image goes through the one-dimensional builder.
    const std::vector<std::uint8_t> row = Pattern(8, 1, 3);
    Texture line;
    CallLog log;
    line.loadPixels<3>(row.data(), 8, 1, layout, 0.0f, filter);
    EXPECT_EQ(log[Entry::Build1DMipmaps], 1);
    EXPECT_EQ(log[Entry::TexImage1D], 0);
}

TEST_F(TextureUpload, NullPixelsOnlyAllocateLevelZero)
{
    // Filter 3 normally goes through GLU, but without pixels there is nothing to scale, so it must
    // take the same single TexImage2D call as filter 0.
    for (int filterType : {0, 3}) {
        Texture texture;
        int layout = 0, filter = filterType;
        CallLog log;
        texture.loadPixels<3>(nullptr, 32, 16, layout, 0.0f, filter);
        EXPECT_EQ(log[Entry::TexImage2D], 1) << filterType;
        EXPECT_EQ(log[Entry::Build2DMipmaps], 0) << filterType;
        glBindTexture(GL_TEXTURE_2D, texture.Handle());
        EXPECT_EQ(LevelSize(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 32);
        EXPECT_EQ(LevelSize(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT), 16);
        EXPECT_EQ(LevelSize(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0) << "no mipmaps, filter " << filterType;
    }
}

TEST_F(TextureUpload, LayoutFourImportsBgrAndTheTextureKeepsTheCode)
{
    // Four pixels in two rows of 6 bytes. The first, 10 20 30, is blue, green, red and so reads
    // back as 30 20 10.
    const std::uint8_t bgr[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    Texture texture;
    int layout = 4, filter = 0;
    texture.loadPixels<3>(bgr, 2, 2, layout, 0.0f, filter);
    EXPECT_EQ(texture.layout, 4);
    glBindTexture(GL_TEXTURE_2D, texture.Handle());
    const std::vector<std::uint8_t> expected = {30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100};
    EXPECT_EQ(ReadLevel(GL_TEXTURE_2D, 0, 3), expected);
    // Any other code reads the same bytes as RGB; the handle is reused.
    const GLuint handle = texture.Handle();
    // Code 1 is neither of the red-first codes 0 and 2 of the formats table, yet it must be taken
    // as red first too.
    layout = 1;
    texture.loadPixels<3>(bgr, 2, 2, layout, 0.0f, filter);
    EXPECT_EQ(texture.Handle(), handle);
    // The texture is still bound from the first check, and since the second load kept its name,
    // this reads the new pixels.
    EXPECT_EQ(ReadLevel(GL_TEXTURE_2D, 0, 3), std::vector<std::uint8_t>(bgr, bgr + 12));
}

TEST_F(TextureUpload, ZeroSideIsRefusedBeforeAnyCall)
{
    Texture texture;
    int layout = 0, filter = 0;
    CallLog log;
    try {
        texture.loadPixels<3>(nullptr, 0, 5, layout, 0.0f, filter);
        // FAIL leaves the test by returning, not by throwing, so the handler below does not catch
        // it.
        FAIL() << "no exception";
    } catch (const Except::Renderer::TextureTransfer::ParameterFault& e) {
        EXPECT_STREQ(e.what(), "Invalid data dimensions (width=0, height=5, channels=3)");
    }
    // Either side being zero is enough: the first attempt has width 0, this one height 0, with the
    // other side valid.
    EXPECT_THROW(texture.loadPixels<4>(nullptr, 7, 0, layout, 0.0f, filter),
                 Except::Renderer::TextureTransfer::ParameterFault);
    // The log spans both attempts, so neither got as far as creating a handle.
    EXPECT_EQ(log.AllCalls(), 0);
    EXPECT_EQ(texture.Handle(), 0u);
}

TEST_F(TextureUpload, RefusedLevelGivesTheFirstChanceTextAndRestoresTheTextureState)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    GLuint outer = 0;
    glGenTextures(1, &outer);
    // A texture of the test's own is bound, so that a restored binding can be told from one merely
    // reset to 0.
    glBindTexture(GL_TEXTURE_2D, outer);
    Texture texture;
    int layout = 0, filter = 0;
    try {
        // Twice the largest side makes GL itself refuse the level with an invalid value. Null
        // pixels spare the test a buffer of that size.
        texture.loadPixels<3>(nullptr, unsigned(maxSize) * 2, 2, layout, 0.0f, filter);
        FAIL() << "no exception";
    } catch (const Except::Renderer::TextureTransfer::GeneralFault& e) {
        EXPECT_STREQ(e.what(), "First chance: OpenGL reports general fault while trying to load texture "
                               "(Invalid Value) using internal format 0x8051 and import format 0x1907");
    }
    EXPECT_NE(texture.Handle(), 0u); // the handle stays
    GLint bound = 0, depth = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    EXPECT_EQ(GLuint(bound), outer);
    // Depth 0 means that each attribute push was matched by a pop, on the failing path too.
    EXPECT_EQ(depth, 0);
    glDeleteTextures(1, &outer);

    // The formats are written with at least four upper-case digits.
    try {
        // The assignment yields layout itself, so the call sees code 4 and the import format
        // changes to the blue-first 0x80E1. The texture is the one whose first load failed, so
        // this also loads into a handle kept after a fault.
        texture.loadPixels<4>(nullptr, unsigned(maxSize) * 2, 2, layout = 4, 0.0f, filter);
        FAIL() << "no exception";
    } catch (const Except::Renderer::TextureTransfer::GeneralFault& e) {
        EXPECT_STREQ(e.what(), "First chance: OpenGL reports general fault while trying to load texture "
                               "(Invalid Value) using internal format 0x8058 and import format 0x80E1");
    }
}

/// Stand-ins that make one step of the upload fail.
void NoHandle(GLsizei, GLuint* names)
{
    // No GL error is raised here, which is why the expected text ends in (No Error): the missing
    // handle alone has to be noticed.
    names[0] = 0;
}
// The real pop runs first, so the state is restored, and the error arises after the level itself
// was loaded without one. That is what separates the second-chance text from the first-chance one.
void BadEnumAfterPop()
{
    GLTest::Detail::forwardTo.PopAttrib(); // the table in force before the stand-in
    glTexParameteri(GL_TEXTURE_2D, 0xFFFF, 0);  // a real error: invalid enumeration
}
void BadValueWithFilter(GLenum target, GLenum name, GLint value)
{
    // The requested value is set first, so the filters themselves are right and the extra call is
    // the sole cause of the error.
    glTexParameteri(target, name, value);
    if (name == GL_TEXTURE_MAG_FILTER)
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, 0x7FFF); // invalid enumeration
}
// Builds no level and raises no GL error, so the upload can learn of the failure from the return
// value alone.
GLint GluOutOfMemory(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)
{
    return GLU_OUT_OF_MEMORY;
}

// install swaps one entry of the call table, and filter has to lead the upload to that entry: the
// GLU row needs the mipmapped type 2. descriptionSet says whether the fault comes after the
// texture's size fields were filled in.
struct FaultRow {
    const char* name;
    void (*install)(Engine::GL::EntryPoints&);
    int filter;
    const char* text;
    bool descriptionSet;
};

TEST_F(TextureUpload, EveryFaultRestoresTheTextureStateAndNamesTheError)
{
    const FaultRow rows[] = {
        {"no handle", [](Engine::GL::EntryPoints& t) { t.GenTextures = NoHandle; }, 0,
         "OpenGL refused to create texture handle (No Error)", false},
        {"configure", [](Engine::GL::EntryPoints& t) { t.TexParameteri = BadValueWithFilter; }, 0,
         "OpenGL reports general fault while trying to configure texture handle (Invalid Enumeration)", false},
        {"glu", [](Engine::GL::EntryPoints& t) { t.Build2DMipmaps = GluOutOfMemory; }, 2,
         "GLU failed to build mipmaps (out of memory)", true},
        {"second chance", [](Engine::GL::EntryPoints& t) { t.PopAttrib = BadEnumAfterPop; }, 0,
         "Second chance: OpenGL reports general fault while trying to load texture (Invalid Enumeration) "
         "using internal format 0x8051 and import format 0x1907",
         true},
    };
    const std::vector<std::uint8_t> rgb = Pattern(4, 4, 3);
    for (const FaultRow& r : rows) {
        Texture texture;
        {
            GLTest::SavedCalls restore;
            // BadEnumAfterPop calls through forwardTo. Were that the changed table, it would call
            // itself without end, so the table saved before install is used.
            GLTest::Detail::forwardTo = restore.saved;
            r.install(Engine::GL::Calls());
            int layout = 0, filter = r.filter;
            try {
                texture.loadPixels<3>(rgb.data(), 4, 4, layout, 0.0f, filter);
                ADD_FAILURE() << r.name << ": no exception";
            } catch (const Except::Renderer::TextureTransfer::GeneralFault& e) {
                EXPECT_STREQ(e.what(), r.text) << r.name;
            }
        }
        GLint depth = -1;
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 0) << r.name;
        // The upload has to take the error out of GL when it reports it; one left behind would be
        // blamed on a later call.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << r.name;
        // The first two faults come before the description is written and leave the width at 0;
        // the other two come after and leave it at 4.
        EXPECT_EQ(texture.width, r.descriptionSet ? 4 : 0) << r.name;
    }
}

TEST_F(TextureUpload, LoadedMipmapEntryPointReplacesGlu)
{
    auto generate = reinterpret_cast<void (*)(GLenum)>(eglGetProcAddress("glGenerateMipmap"));
    // With a null pointer the test would not reach the path it is about, so it stops here.
    ASSERT_NE(generate, nullptr);
    Engine::GL::Optional().glGenerateMipmap = generate;
    const std::vector<std::uint8_t> rgb = Pattern(8, 8, 3);
    Texture texture;
    int layout = 0, filter = 2;
    {
        CallLog log;
        texture.loadPixels<3>(rgb.data(), 8, 8, layout, 0.0f, filter);
        // Level 0 now goes up through TexImage2D and the loaded function fills in the rest, so GLU
        // is not called.
        EXPECT_EQ(log[Entry::TexImage2D], 1);
        EXPECT_EQ(log[Entry::Build2DMipmaps], 0);
    }
    // The table is shared, and the tests that expect GLU to build the chain need this entry to be
    // null again.
    Engine::GL::Optional().glGenerateMipmap = nullptr;
    glBindTexture(GL_TEXTURE_2D, texture.Handle());
    EXPECT_EQ(ReadLevel(GL_TEXTURE_2D, 0, 3), rgb);
    // 8 halves to 4, 2 and 1, so level 3 is the last of the chain.
    EXPECT_EQ(LevelSize(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH), 1);
}

TEST_F(TextureUpload, ReleaseDeletesTheNameAndResets)
{
    Texture texture;
    int layout = 0, filter = 0;
    // The temporary vector lives until the end of the full expression, so its data stays valid for
    // the whole call.
    texture.loadPixels<1>(Pattern(4, 4, 1).data(), 4, 4, layout = 2, 0.0f, filter);
    // Kept in a variable because the texture's own handle is 0 after Release, and GL still has to
    // be asked about the old name.
    const GLuint name = texture.Handle();
    ASSERT_TRUE(glIsTexture(name));
    texture.Release();
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(texture.Handle(), 0u);
    EXPECT_EQ(texture.width, 0);
    EXPECT_EQ(texture.height, 0);
    // The reset goes back to the starting description, in which channels is 3 and not 0.
    EXPECT_EQ(texture.channels, 3);
    EXPECT_EQ(texture.dimensions, 0);
    // Without a handle: no call at all.
    CallLog log;
    texture.Release();
    EXPECT_EQ(log.AllCalls(), 0);
}

} // namespace
