// The fractal surface with a real headless GL context: the background thread borrowing the
// test's context, and the test body refined two levels and drawn into a framebuffer.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/fractal/surface/background.h"
#include "include/fractal/surface/kernel.h"
#include "include/fractal/surface/texture.h"
#include "include/fractal/surface/vertex_buffer.h"
#include "include/image/converter/png.h"
#include "support/fractal/planet_body.h"
#include "support/fractal/subdivision.h"
#include "support/gl/egl_context.h"

namespace {

using namespace Fractal;
namespace Sub = Fractal::BackgroundSubDiv;
using FractalTest::PlanetBody;

constexpr std::uint64_t F = 9; // floats per vertex

/// Each segment's grid vertices as the update step laid them out last (written on the thread,
/// read while it is idle).
std::map<const SurfaceSegment*, std::vector<float>> gridVertices;

void KeepGridVertices(SurfaceSegment* s)
{
    const std::uint64_t n = s->super->vbo_vertex_indices.Count() * F;
    gridVertices[s].assign(Kernel::VertexData(), Kernel::VertexData() + n);
}

/// A GL test whose background thread borrows the test's context for each request.
class FractalOnGL : public GLTest::Fixture {
protected:
    void SetUp() override
    {
        GLTest::Fixture::SetUp();
        FractalTest::ResetSubdivision();
        gridVertices.clear();
    }

    void TearDown() override
    {
        FractalTest::ResetSubdivision();
        if (context && context->Ready())
            context->MakeCurrent();
        body.reset(); // textures released while the context is current here
        GLTest::Fixture::TearDown();
    }

    /// The test body with every root's edges merged.
    void MakeBody()
    {
        body = std::make_unique<PlanetBody>(4);
        for (auto& root : body->roots)
            Kernel::mergeEdges(*root, body->body.params, body->full.map);
    }

    /// One request with the context handed to the thread; the context is current here again after.
    void Exchange(std::uint32_t token = 5)
    {
        const Engine::OpenGL::GLBinding binding = context->Binding();
        Sub::SetContext(&binding);
        GLTest::Context::MakeNoneCurrent();
        Sub::Request(token);
        EXPECT_EQ(Sub::AwaitCompletion(), token);
        context->MakeCurrent(); // refused if the thread had kept it
    }

    std::unique_ptr<PlanetBody> body;
};

TEST_F(FractalOnGL, TheThreadRefinesWithTheOwnersContextAndGivesItBack)
{
    MakeBody();
    Sub::active.store(true);
    Exchange(); // an empty list: answered at once
    EXPECT_EQ(Sub::production, nullptr);

    SurfaceSegment& root = *body->roots[4];
    Sub::work_list().Append(&root);
    Sub::update_callback = &KeepGridVertices;
    Exchange(11);
    ASSERT_NE(root.flags & TSurfaceSegment::HasChildren, 0u);
    EXPECT_EQ(Sub::phase, 0u);
    EXPECT_EQ(gridVertices.size(), 4u);
    const std::int32_t T = static_cast<std::int32_t>(Kernel::TextureSide(body->body.params));
    for (int i = 0; i < 4; ++i) {
        const SurfaceSegment& c = *root.Child(i);
        EXPECT_NE(c.flags & TBaseSurfaceSegment::HasData, 0u) << i;
        EXPECT_EQ(glIsTexture(c.texture.Handle()), GLboolean(GL_TRUE)) << i;
        EXPECT_EQ(c.texture.width, T) << i;
        EXPECT_EQ(c.texture.height, T) << i;
        EXPECT_EQ(gridVertices.count(&c), 1u) << i;
    }
    EXPECT_NE(root.c3->flags & TSurfaceSegment::Degenerated, 0u); // all three edges merged, level 2

    Sub::active.store(false);
    Sub::work_list().Append(body->roots[7].get());
    Exchange(12); // inactive: answered without work
    EXPECT_EQ(Sub::work_list().Count(), 1u);

    const auto start = std::chrono::steady_clock::now();
    Sub::Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(Sub::IsRunning());
}

// ---- the planet drawn headless ----

constexpr int frame = 256;
constexpr float view = 1200.0f; // the orthographic view spans -view .. view in x and y
const float clearColour[3] = {0.2f, 0.0f, 0.3f};

struct Light {
    float direction[3];
    float colour[3]; ///< direction * 0.5 + 0.5, the form the dot-product combiner reads
};

Light TheLight()
{
    Light l{{0.4f, 0.5f, 0.9f}, {}};
    const float len = std::sqrt(0.16f + 0.25f + 0.81f);
    for (int k = 0; k < 3; ++k) {
        l.direction[k] /= len;
        l.colour[k] = l.direction[k] * 0.5f + 0.5f;
    }
    return l;
}

/// A leaf's triangles over the reduced map, in body space, each wound to face outwards.
struct LeafTriangle {
    float p[3][3];
    float st[3][2];
};

std::vector<LeafTriangle> Triangles(const PlanetBody& t, const SurfaceSegment& leaf, const std::vector<float>& grid)
{
    std::vector<LeafTriangle> out;
    const VertexMap& reduced = t.reduced.map;
    auto vertex = [&](std::uint32_t x, std::uint32_t y, float p[3], float st[2]) {
        const float* v = &grid[reduced.getIndex(x, y) * F];
        for (int k = 0; k < 3; ++k)
            p[k] = v[k] + float(leaf.origin[k]) * t.body.params.surface_scale;
        st[0] = v[7];
        st[1] = v[8];
    };
    for (std::uint32_t y = 0; y + 1 < reduced.range; ++y)
        for (std::uint32_t x = 0; x <= y; ++x) {
            const std::uint32_t tris[2][3][2] = {{{x, y}, {x, y + 1}, {x + 1, y + 1}}, {{x, y}, {x + 1, y + 1}, {x + 1, y}}};
            for (int n = 0; n < (x < y ? 2 : 1); ++n) {
                LeafTriangle tri;
                for (int j = 0; j < 3; ++j)
                    vertex(tris[n][j][0], tris[n][j][1], tri.p[j], tri.st[j]);
                float u[3], w[3], normal[3], centre[3];
                for (int k = 0; k < 3; ++k) {
                    u[k] = tri.p[1][k] - tri.p[0][k];
                    w[k] = tri.p[2][k] - tri.p[0][k];
                    centre[k] = tri.p[0][k] + tri.p[1][k] + tri.p[2][k];
                }
                normal[0] = u[1] * w[2] - u[2] * w[1];
                normal[1] = u[2] * w[0] - u[0] * w[2];
                normal[2] = u[0] * w[1] - u[1] * w[0];
                if (normal[0] * centre[0] + normal[1] * centre[1] + normal[2] * centre[2] < 0) {
                    std::swap(tri.p[1], tri.p[2]);
                    std::swap(tri.st[1], tri.st[2]);
                }
                out.push_back(tri);
            }
        }
    return out;
}

/// Level 0 of the texture bound to GL_TEXTURE_2D, RGB rows, with its size.
struct TextureImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

TextureImage ReadBoundTexture()
{
    TextureImage image;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &image.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &image.height);
    image.rgb.resize(std::size_t(image.width) * image.height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, image.rgb.data());
    return image;
}

/// What one run produces: the frame, and the colour the light gives the texel under the centre.
struct Shot {
    std::vector<std::uint8_t> pixels; ///< RGBA, bottom row first
    float centreExpected = -1.0f;     ///< 0..255, -1 when no leaf lies under the centre
    int leaves = 0;
};

class FractalPlanetFrame : public FractalOnGL {
protected:
    /// Refines the test body two levels on the thread, brings every leaf up to date and draws it.
    Shot Run()
    {
        MakeBody();
        Sub::update_callback = &KeepGridVertices;
        Sub::active.store(true);
        std::vector<SurfaceSegment*> level[3];
        for (auto& root : body->roots)
            level[0].push_back(root.get());
        for (int l = 0; l < 2; ++l) {
            for (SurfaceSegment* s : level[l])
                Sub::work_list().Append(s);
            Exchange(static_cast<std::uint32_t>(l));
            for (SurfaceSegment* s : level[l])
                for (int i = 0; i < 4; ++i)
                    level[l + 1].push_back(s->Child(i));
        }
        // Edges merged after a leaf's own update left it dirty; the owner updates it while the
        // thread is idle (here, on this thread with the context current).
        for (SurfaceSegment* leaf : level[2])
            Sub::UpdateSegment(*leaf);

        Shot shot;
        shot.leaves = static_cast<int>(level[2].size());
        GLTest::Framebuffer target(frame, frame);
        EXPECT_TRUE(target.Complete());
        const Light light = TheLight();
        glClearColor(clearColour[0], clearColour[1], clearColour[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-view, view, -view, view, -5000, 5000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glEnable(GL_TEXTURE_2D);
        // The texel's normal dotted with the light: 4 ((tex - 0.5) . (colour - 0.5)) = n . L.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_DOT3_RGB);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PRIMARY_COLOR);
        glColor4f(light.colour[0], light.colour[1], light.colour[2], 1.0f);

        // The centre pixel's ray, straight down the view axis.
        const float cx = ((frame / 2 + 0.5f) / frame * 2.0f - 1.0f) * view, cy = cx;
        float bestZ = -1e30f;
        for (SurfaceSegment* leaf : level[2]) {
            auto found = gridVertices.find(leaf);
            EXPECT_NE(found, gridVertices.end());
            if (found == gridVertices.end())
                continue;
            glBindTexture(GL_TEXTURE_2D, leaf->texture.Handle());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            const std::vector<LeafTriangle> tris = Triangles(*body, *leaf, found->second);
            glBegin(GL_TRIANGLES);
            for (const LeafTriangle& tri : tris)
                for (int j = 0; j < 3; ++j) {
                    glTexCoord2f(tri.st[j][0], tri.st[j][1]);
                    glVertex3f(tri.p[j][0], tri.p[j][1], tri.p[j][2]);
                }
            glEnd();
            for (const LeafTriangle& tri : tris) {
                // Barycentric coordinates of the ray in the triangle's projection.
                const float x0 = tri.p[0][0], y0 = tri.p[0][1];
                const float d = (tri.p[1][1] - tri.p[2][1]) * (x0 - tri.p[2][0]) + (tri.p[2][0] - tri.p[1][0]) * (y0 - tri.p[2][1]);
                if (d <= 0) // back-facing or edge-on, seen from the camera
                    continue;
                const float a = ((tri.p[1][1] - tri.p[2][1]) * (cx - tri.p[2][0]) + (tri.p[2][0] - tri.p[1][0]) * (cy - tri.p[2][1])) / d;
                const float b = ((tri.p[2][1] - y0) * (cx - tri.p[2][0]) + (x0 - tri.p[2][0]) * (cy - tri.p[2][1])) / d;
                const float c = 1.0f - a - b;
                if (a < 0 || b < 0 || c < 0)
                    continue;
                const float z = a * tri.p[0][2] + b * tri.p[1][2] + c * tri.p[2][2];
                if (z <= bestZ)
                    continue;
                bestZ = z;
                const float s = a * tri.st[0][0] + b * tri.st[1][0] + c * tri.st[2][0];
                const float t = a * tri.st[0][1] + b * tri.st[1][1] + c * tri.st[2][1];
                const TextureImage image = ReadBoundTexture();
                const int column = std::clamp(int(std::floor(s * image.width)), 0, image.width - 1);
                const int row = std::clamp(int(std::floor(t * image.height)), 0, image.height - 1);
                const std::uint8_t* texel = &image.rgb[(std::size_t(row) * image.width + column) * 3];
                float dot = 0;
                for (int k = 0; k < 3; ++k)
                    dot += (texel[k] / 255.0f - 0.5f) * (light.colour[k] - 0.5f);
                shot.centreExpected = std::clamp(4.0f * dot, 0.0f, 1.0f) * 255.0f;
            }
        }
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_CULL_FACE);
        glFinish();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        shot.pixels = target.ReadRGBA();
        return shot;
    }
};

bool IsClear(const std::vector<std::uint8_t>& pixels, int x, int y)
{
    const std::uint8_t* p = &pixels[(std::size_t(y) * frame + x) * 4];
    for (int k = 0; k < 3; ++k)
        if (std::abs(int(p[k]) - int(std::lround(clearColour[k] * 255.0f))) > 1)
            return false;
    return true;
}

TEST_F(FractalPlanetFrame, TheRefinedBodyDrawsAsALitDiscAndRepeatsToTheByte)
{
    const Shot first = Run();
    ASSERT_EQ(first.leaves, 320);
    const std::vector<std::uint8_t>& px = first.pixels;
    for (auto [x, y] : {std::pair{0, 0}, {frame - 1, 0}, {0, frame - 1}, {frame - 1, frame - 1}})
        EXPECT_TRUE(IsClear(px, x, y)) << "corner " << x << ", " << y;

    // The disc's edge: the last pixel that is not the clear colour along eight directions.
    const float radius = PlanetBody::radius / view * (frame / 2.0f);
    for (int k = 0; k < 8; ++k) {
        const float angle = float(k) * 3.14159265f / 4.0f;
        float edge = 0;
        for (float r = 0; r < frame / 2.0f; r += 0.25f) {
            const int x = int(std::floor(frame / 2.0f + r * std::cos(angle)));
            const int y = int(std::floor(frame / 2.0f + r * std::sin(angle)));
            if (x < 0 || y < 0 || x >= frame || y >= frame)
                break;
            if (!IsClear(px, x, y))
                edge = r;
        }
        EXPECT_NEAR(edge, radius, 2.0f) << "direction " << k;
    }

    // The centre: its normal texel lit by the light.
    ASSERT_GE(first.centreExpected, 0.0f);
    const std::uint8_t* centre = &px[(std::size_t(frame / 2) * frame + frame / 2) * 4];
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(float(centre[k]), first.centreExpected, 8.0f) << "channel " << k;

    // For a person to look at (rows bottom-up, as the image model keeps them).
    std::filesystem::create_directories(QV_GL_OUTPUT_DIR);
    RgbImage image;
    image.SetSize(frame, frame, 4);
    std::memcpy(image.pixels.get(), px.data(), px.size());
    const std::string path = std::string(QV_GL_OUTPUT_DIR) + "/fractal_planet.png";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    PNG::Instance().SaveToFilePointer(image, file);
    EXPECT_EQ(std::fclose(file), 0);

    // The same seeds again: the same bytes.
    FractalTest::ResetSubdivision();
    gridVertices.clear();
    body.reset();
    const Shot second = Run();
    EXPECT_TRUE(second.pixels == first.pixels);
}

} // namespace
