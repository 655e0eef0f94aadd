// A rendered frame: an uploaded checker texture drawn on a quad that fills the framebuffer.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "include/engine/renderer/texture.h"
#include "include/image/converter/png.h"
#include "support/gl/egl_context.h"

namespace {

constexpr unsigned texels = 8;
// Has to be a multiple of texels: 64 / 8 gives blocks of 8 by 8 pixels, and the comparison below
// divides by that 8 directly.
constexpr int frame = 64;

/// Texel (x, y): a checker of light and dark squares, each texel also telling its column and row.
std::uint8_t Channel(unsigned x, unsigned y, int c)
{
    // Neighbouring texels differ strongly in red, while green gives the column and blue the row,
    // so a shifted or flipped image is noticed too. Texel (1, 0) is dark and gives 25, 32, 40.
    // With x and y up to 7 the values stay within a byte; the largest green is 7 * 32 = 224.
    const bool light = (x + y) % 2 == 0;
    switch (c) {
    case 0: return light ? 230 : 25;
    case 1: return static_cast<std::uint8_t>(x * 32);
    default: return static_cast<std::uint8_t>(light ? 200 - y * 16 : 40 + y * 16);
    }
}

class RenderedFrame : public GLTest::Fixture {};

TEST_F(RenderedFrame, CheckerTexelsFillTheirBlocks)
{
    GLTest::Framebuffer target(frame, frame);
    ASSERT_TRUE(target.Complete());
    std::vector<std::uint8_t> rgb;
    // Rows outermost and channels innermost give tightly packed RGB, 24 bytes a row.
    for (unsigned y = 0; y < texels; ++y)
        for (unsigned x = 0; x < texels; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(Channel(x, y, c));
    Engine::GL::Texture checker;
    int layout = 0, filter = 0;
    checker.loadPixels<3>(rgb.data(), texels, texels, layout, 0.0f, filter);

    // Magenta has red 255, a value no texel has (230 or 25), so every pixel the quad misses counts
    // as wrong.
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, checker.Handle());
    // Replace mode outputs the texel itself, unaffected by the current colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    // Texture row 0 goes to the bottom edge, which matches the bottom-up rows read back, so
    // neither side needs flipping.
    glTexCoord2f(0, 0); glVertex2f(-1, -1);
    glTexCoord2f(1, 0); glVertex2f(1, -1);
    glTexCoord2f(1, 1); glVertex2f(1, 1);
    glTexCoord2f(0, 1); glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glFinish();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    const std::vector<std::uint8_t> pixels = target.ReadRGBA();
    int wrong = 0;
    for (int py = 0; py < frame; ++py)
        for (int px = 0; px < frame; ++px)
            for (int c = 0; c < 3; ++c) {
                // Pixel (17, 9) belongs to texel (2, 1). The exact comparison also requires
                // sampling that does not blend neighbouring texels.
                const std::uint8_t want = Channel(px / 8, py / 8, c);
                const std::uint8_t got = pixels[(py * frame + px) * 4 + c];
                // Each mismatch is counted, but only the first five are printed.
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << px << ", " << py << ") channel " << c << ": " << int(got)
                                  << ", texel wants " << int(want);
            }
    EXPECT_EQ(wrong, 0);

    // For a person to look at: the read-back rows are bottom-up, as the image model keeps them.
    std::filesystem::create_directories(QV_GL_OUTPUT_DIR);
    RgbImage shot;
    // Must come before the copy, which writes 64 * 64 * 4 = 16384 bytes into the image's storage.
    shot.SetSize(frame, frame, 4);
    std::memcpy(shot.pixels.get(), pixels.data(), pixels.size());
    const std::string shotPath = std::string(QV_GL_OUTPUT_DIR) + "/gl_checker.png";
    std::FILE* file = std::fopen(shotPath.c_str(), "wb");
    ASSERT_NE(file, nullptr) << shotPath;
    PNG::Instance().SaveToFilePointer(shot, file);
    // Buffered data may only reach the disk on closing, so a failed write can still show up here.
    EXPECT_EQ(std::fclose(file), 0);
}

} // namespace
