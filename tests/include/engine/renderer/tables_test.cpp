// The wrapper's fixed tables: formats, filters' fatal reports, GL error names, exception types.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "include/engine/renderer/gl_error.h"
#include "include/engine/renderer/texture.h"
#include "include/except/exception.h"

namespace {

using Engine::GL::Texture;

// The first two fields are the inputs of formatAt, the last two the results expected from it.
struct FormatRow {
    unsigned channels;
    int layout;
    unsigned internalFormat;
    unsigned importFormat;
};

// What the layout code changes depends on the channel count. With one or two channels, code 2
// selects the red or red-green storage format and 0 and 4 the alpha ones; with three or four, code
// 4 swaps the import order to blue first and 0 and 2 keep red first.
TEST(TextureFormat, EveryChannelCountAndLayoutCode)
{
    const FormatRow rows[] = {
        {1, 2, GL_R8, GL_RED},          {1, 0, GL_ALPHA8, GL_ALPHA},   {1, 4, GL_ALPHA8, GL_ALPHA},
        {2, 2, GL_RG8, GL_RG},          {2, 0, GL_LUMINANCE8_ALPHA8, GL_RG}, {2, 4, GL_LUMINANCE8_ALPHA8, GL_RG},
        {3, 4, GL_RGB8, GL_BGR},        {3, 0, GL_RGB8, GL_RGB},       {3, 2, GL_RGB8, GL_RGB},
        {4, 4, GL_RGBA8, GL_BGRA},      {4, 0, GL_RGBA8, GL_RGBA},     {4, 2, GL_RGBA8, GL_RGBA},
    };
    for (const FormatRow& r : rows) {
        // Both are reset for each row to 0, which no row expects, so a result left unwritten
        // cannot pass on the value of the row before.
        unsigned internalFormat = 0, importFormat = 0;
        Texture::formatAt(r.channels, r.layout, internalFormat, importFormat);
        EXPECT_EQ(internalFormat, r.internalFormat) << r.channels << " channels, layout " << r.layout;
        EXPECT_EQ(importFormat, r.importFormat) << r.channels << " channels, layout " << r.layout;
    }
    // The values themselves, as the formats are named in upload messages.
    unsigned internalFormat = 0, importFormat = 0;
    // Two rows of the table again, this time against literal numbers instead of the GL headers'
    // names.
    Texture::formatAt(3, 4, internalFormat, importFormat);
    EXPECT_EQ(internalFormat, 0x8051u);
    EXPECT_EQ(importFormat, 0x80E0u);
    Texture::formatAt(2, 0, internalFormat, importFormat);
    EXPECT_EQ(internalFormat, 0x8045u);
    EXPECT_EQ(importFormat, 0x8227u);
}

// The threadsafe style runs the test program anew for each death check, so the child does not
// inherit a half-copied state from running threads.
TEST(TextureFormatDeathTest, OtherChannelCountsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsigned internalFormat = 7, importFormat = 9;
    // 5 and 0 are the nearest counts on either side of the valid range 1 to 4.
    EXPECT_DEATH(Texture::formatAt(5, 0, internalFormat, importFormat), "Unsupported channel count: 5");
    EXPECT_DEATH(Texture::formatAt(0, 2, internalFormat, importFormat), "Unsupported channel count: 0");
}

// The valid types are 0 to 3, so 4 and -1 are the nearest values outside. The second text shows
// that the type is printed with its sign. This test makes no GL context, so the report must not
// depend on one.
TEST(TextureFilterDeathTest, OtherFilterTypesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int filter = 4;
    EXPECT_DEATH(Texture::configureFilter(GL_TEXTURE_2D, filter, 0.0f), "Unexpected filter type #4");
    filter = -1;
    EXPECT_DEATH(Texture::configureFilter(GL_TEXTURE_2D, filter, 0.0f), "Unexpected filter type #-1");
}

TEST(GLErrorName, EveryCodeAndTheRest)
{
    // 0x04FF and 0x0506 lie directly below and above the run of named codes 0x0500 to 0x0505,
    // which catches a range check that is off by one.
    const std::pair<unsigned, const char*> rows[] = {
        {0x0000, "No Error"},        {0x0500, "Invalid Enumeration"}, {0x0501, "Invalid Value"},
        {0x0502, "Invalid Operation"}, {0x0503, "Stack-Overflow"},    {0x0504, "Stack-Underflow"},
        {0x0505, "Out Of Memory"},   {0x0506, "Unknown Error"},       {0x04FF, "Unknown Error"},
        {0x8031, "Unknown Error"},
    };
    // std::hex makes a failure print the code in the same base as the table.
    for (const auto& [code, name] : rows)
        EXPECT_STREQ(Engine::GL::ErrorName(code), name) << std::hex << code;
}

// The two GeneralFault classes give the same type path, so that text cannot tell them apart; the
// casts at the end do. what() must return the message alone, with no location added.
TEST(RendererExceptions, TypePathsAndMessagesWithoutLocation)
{
    const Except::Renderer::GeneralFault general("Cannot bind OpenGL context: none created");
    const Except::Renderer::TextureTransfer::GeneralFault transfer("transfer");
    const Except::Renderer::TextureTransfer::ParameterFault parameter("parameter");
    EXPECT_STREQ(general.GetTypePath().text, "Except/GeneralFault");
    EXPECT_STREQ(transfer.GetTypePath().text, "Except/GeneralFault");
    EXPECT_STREQ(parameter.GetTypePath().text, "Except/ParameterFault");
    EXPECT_STREQ(general.what(), "Cannot bind OpenGL context: none created");
    EXPECT_STREQ(parameter.what(), "parameter");
    // Each is its own class: a handler of one does not take the others.
    const Except::Exception& base = transfer;
    // The cast starts from the common base, so the object's run-time type decides, and a pointer
    // cast answers a mismatch with null instead of throwing.
    EXPECT_EQ(dynamic_cast<const Except::Renderer::GeneralFault*>(&base), nullptr);
    EXPECT_NE(dynamic_cast<const Except::Renderer::TextureTransfer::GeneralFault*>(&base), nullptr);
}

} // namespace
