// texture.cpp - texel placement, the material shading and the texture upload of a segment.
#include "include/fractal/surface/texture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "include/engine/renderer/statics.h"
#include "include/except/assert.h"
#include "include/fractal/surface/terrain.h"
#include "include/general/parallel_for.h"
#include "include/math/vector.h"
#include "include/string/str_class.h"

namespace Fractal::Kernel {

namespace {

// Turns a segment's vertex field into an RGB texture and uploads it. buildTexture calls
// fillTexels, which sizes one shared pixel buffer and runs generateTexelBlock over the vertices in
// fours; that normalises each normal, gets the material weights from Shade and stores both as
// bytes through Put. The buffer outlives each build, so a second build must not start while the
// first still uses its pixels.
float Clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

/// clamp((v - e0) / (e1 - e0), 0, 1)
float Ramp(float v, float e0, float e1)
{
    // e0 and e1 must differ, since their difference is the divisor.
    return Clamp01((v - e0) / (e1 - e0));
}

// side is the texture side that bytes was sized for, so the two must change together. It starts at
// 0 to make the first build allocate.
struct PixelStore {
    std::vector<std::uint8_t> bytes;
    std::uint32_t side = 0;
};

/// The process's pixel buffer (promise 2); only the thread building textures touches it.
PixelStore& Pixels()
{
    // Construction on first use is thread-safe by the language rules, but later access takes no
    // lock.
    static PixelStore store;
    return store;
}

void Put(std::uint8_t* pixels, std::uint32_t side, std::uint32_t column, std::uint32_t row, const std::uint8_t rgb[3])
{
    // The row product is widened to 64 bits so that it cannot overflow. With side 36, column 2 and
    // row 8 start at byte (8 * 36 + 2) * 3 = 870. Nothing is checked here; the caller keeps both
    // in range.
    std::uint8_t* p = pixels + (static_cast<std::uint64_t>(row) * side + column) * 3;
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
}

std::uint8_t Byte(float v)
{
    // Going through int truncates towards zero, and a value outside 0 to 255 would then wrap, so
    // callers scale into that range first.
    return static_cast<std::uint8_t>(static_cast<int>(v));
}

} // namespace

TMaterial Shade(float h, float m, const float nn[3], const float up[3], const TBodyParameters& params,
                std::int32_t level)
{
    const bool ocean = params.has_ocean != 0;
    const float c = nn[0] * up[0] + nn[1] * up[1] + nn[2] * up[2]; // flatness
    // lat is 0 where up lies along the y axis and latitude_factor where it is perpendicular to it.
    const float lat = (1.0f - up[1] * up[1]) * params.latitude_factor;
    const float land = ocean ? (h > 0.0f ? 1.0f : 0.0f) : 1.0f;
    // line is the height at which the first ramp of k is full. With m = 0.5, lat = 0.8 and land =
    // 1 it is 0.75 * 1.5 * 0.8 = 0.9, so the ramp runs from 0.4 to 0.9. More moisture or a smaller
    // lat lowers it.
    const float line = (1.0f - 0.5f * m) * land * 1.5f * lat;
    const float k = (Ramp(h, line - 0.5f, line) * c + Ramp(h, 0.9f, 1.0f)) * land * params.cover_gain;
    const float wet = (0.5f * k + m) * land;
    float green = Ramp(0.3f * lat + wet, 0.3f, 0.8f);
    // With an ocean, green is 0 at or below sea level and fades in over the first 0.01 of height.
    if (ocean)
        green *= std::min(100.0f * std::fabs(h), 1.0f) * land;
    const float w = static_cast<float>(level + 1) / static_cast<float>(params.levels);
    // l is half the width of the blue transition. It is at least 0.05 and reaches 0.15 when level
    // + 1 equals levels, so the ramp on k then spans 0.35 to 0.65. levels is a divisor and must
    // not be 0.
    const float l = 0.1f * w * w + 0.05f;

    TMaterial out;
    const float underwater = (ocean && h < 0.05f) ? 1.0f : 0.0f;
    // The first factor is 1 except below 0.05 on a body with an ocean. There it fades out,
    // reaching 0 at h = 0 on flat ground (c = 1) and already at 0.0375 where c = 0.
    out.blue = std::max(1.0f - underwater, Clamp01(((1.0f - c * c) * 0.75f + 0.25f) * (h - 0.05f) * 80.0f + 1.0f)) *
               Ramp(k, 0.5f - l, 0.5f + l);
    out.red = Clamp01((1.0f - h) * (1.0f - h)) * lat * lat * (1.0f - green) * Smoothstep(0.25f, 0.75f, c);
    const float dry = Clamp01(line - h) + 0.1f;
    // The cap keeps red + green + |h| from exceeding 1 wherever green is above 0.
    out.green = std::min(std::max(3.0f * Smoothstep(0.4f, 0.8f, c) * dry * dry * green, 0.0f),
                         Clamp01(1.0f - (out.red + std::fabs(h))));
    if (ocean) {
        const float q = (c - 0.55f) / 0.5f;
        // The upper edge of the shore band depends on slope: 0.0025 up to c = 0.5, 0.005 at c =
        // 0.55, and about 0.00095 on flat ground.
        const float limit = c > 0.5f ? 0.005f * (1.0f - q * q) : 0.0025f;
        if (-0.01f < h && h < limit) {
            // z is 1 around sea level and falls to 0 at either edge of the band, so the shore
            // blends into the weights computed above. The divisor is negative below sea level to
            // match the sign of h.
            const float z = std::min((1.0f - h / (land != 0.0f ? limit : -0.01f)) * 1.1f, 1.0f);
            const float r = (c - 0.7f) / 0.3f;
            // At z = 1, ground with c up to 0.7 loses its red, while flat ground with lat = 1 gets
            // full red. Green is gone at z = 1 on any slope.
            out.red = Clamp01(((c > 0.7f ? 1.0f : 0.0f) * lat * r * r * 2.0f - 1.0f) * z + out.red);
            out.green = std::max(out.green - ((1.0f - c) * 0.75f + 0.25f) * z * 4.0f, 0.0f);
        }
    }
    return out;
}

void TextureCoordinates(std::uint32_t x, std::uint32_t y, std::uint32_t range, std::uint32_t fieldRange, float& s,
                        float& t)
{
    // b is the height of the three rows above the first normal row, so y = 0 lands at t = b and y
    // = range - 1 at t = 1. range must be above 1, as R is a divisor.
    const float b = 3.0f / static_cast<float>(fieldRange + 3);
    const float R = static_cast<float>(range - 1);
    s = static_cast<float>(x) * (1.0f - b) / R;
    t = static_cast<float>(y) * (1.0f - b) / R + b;
}

namespace Operation {

void generateTexelBlock(std::uint64_t block, const TSurfaceSegment& segment, const TBodyParameters& params,
                        const VertexMap& map, std::uint8_t* pixels)
{
    const std::uint32_t T = TextureSide(params);
    const float scale = params.surface_scale;
    for (std::uint32_t j = 0; j < 4; ++j) {
        // With 561 vertices, block 140 covers 560 and then 0, 1 and 2. vertex_count must not be 0;
        // fillTexels runs no block in that case.
        const std::uint32_t index = static_cast<std::uint32_t>((4 * block + j) % map.vertex_count);
        const TVertexInfo& node = map.vertices[index];
        const std::uint32_t x = node.x, y = node.y;
        // The bound on y + 3 also keeps the unsigned mirror row T - 4 - y from wrapping, and on
        // the diagonal it covers column x + 1.
        QV_DETAIL_CHECK(x < T && y + 3 < T,
                        ::Except::Detail::Report(QV_HERE, "Texel " + StringA(j) + " out of bounds: " + StringA(x) +
                                                              ", " + StringA(y + 3) + " / " + StringA(T)));
        const TVertex& v = segment.vertex_field[index];
        Math::TVec3<float> n{v.normal[0], v.normal[1], v.normal[2]};
        Math::Normalize(n);
        // Adding the scaled segment origin takes the position to body space, where its direction
        // is the local up that Shade compares the normal with.
        Math::TVec3<float> up{v.position[0] + static_cast<float>(segment.origin[0]) * scale,
                              v.position[1] + static_cast<float>(segment.origin[1]) * scale,
                              v.position[2] + static_cast<float>(segment.origin[2]) * scale};
        Math::Normalize(up);
        const float nn[3] = {n.x, n.y, n.z};
        const float u[3] = {up.x, up.y, up.z};
        // Components of -1, 0 and 1 become 1, 128 and 255.
        const std::uint8_t normal[3] = {Byte(nn[0] * 127.0f + 128.0f), Byte(nn[1] * 127.0f + 128.0f),
                                        Byte(nn[2] * 127.0f + 128.0f)};
        const TMaterial w = Shade(v.height, v.moisture, nn, u, params, segment.level);
        const std::uint8_t material[3] = {Byte(w.red * 255.0f), Byte(w.green * 255.0f), Byte(w.blue * 255.0f)};

        Put(pixels, T, x, y + 3, normal);
        // With T = 36, vertex (2, 5) has its normal at column 2, row 8 and its material at column
        // 33, row 27.
        Put(pixels, T, T - 1 - x, T - 4 - y, material);
        if (x == y) {
            Put(pixels, T, x + 1, y + 3, normal);
            Put(pixels, T, x + 1, y + 2, normal);
            Put(pixels, T, T - 2 - x, T - 4 - y, material);
            Put(pixels, T, T - 2 - x, T - 3 - y, material);
        }
        if (y == 0) {
            Put(pixels, T, 0, 2, normal);
            Put(pixels, T, T - 1 - x, T - 3, material);
        }
    }
}

} // namespace Operation

const std::uint8_t* fillTexels(const TSurfaceSegment& segment, const TBodyParameters& params, const VertexMap& map)
{
    PixelStore& store = Pixels();
    const std::uint32_t T = TextureSide(params);
    if (store.side != T) {
        store.bytes.assign(static_cast<std::size_t>(T) * T * 3, 0);
        // side is set only after assign returns, so a failed allocation is tried again by the next
        // call.
        store.side = T;
    }
    std::uint8_t* pixels = store.bytes.data();
    // A last, partial block wraps round to the first vertices and writes their texels again (the
    // same bytes): it runs after the parallel blocks, so no texel is written by two at once.
    // Below serialTexelBlocks the pool's wake-up costs more than the blocks (bench_fractal_surface:
    // 561 vertices run in half the time on the caller, 8385 gain from the pool).
    constexpr std::uint64_t serialTexelBlocks = 1024;
    const std::uint64_t whole = map.vertex_count / 4;
    System::ParallelFor(
        0, whole, [&](std::uint64_t b) { Operation::generateTexelBlock(b, segment, params, map, pixels); },
        serialTexelBlocks);
    // With fewer than four vertices whole is 0 and this call does all the work.
    if (map.vertex_count % 4)
        Operation::generateTexelBlock(whole, segment, params, map, pixels);
    return pixels;
}

void buildTexture(TSurfaceSegment& segment, const TBodyParameters& params, const VertexMap& map)
{
    const std::uint8_t* pixels = fillTexels(segment, params, map);
    const unsigned T = TextureSide(params);
    int layout = 1;
    int filter = 3;
    segment.texture.loadPixels<3>(pixels, T, T, layout, Engine::Statics().settings.maxAnisotropy, filter);
}

const std::uint8_t* PixelBuffer()
{
    // The pointer is null before the first build and may become invalid when a build changes the
    // texture side.
    return Pixels().bytes.empty() ? nullptr : Pixels().bytes.data();
}

} // namespace Fractal::Kernel
