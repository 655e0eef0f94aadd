// texture.h - a segment's texture: a normal map and, point-mirrored beside it, material weights.
//
// The texture is T x T RGB texels with T = field_range + 3, rows of T texels, row 0 first. The
// vertex at full-map coordinates (x, y) (0 <= x <= y < field_range) owns two texels:
//   normal texel    column x, row y + 3: the normalised normal, each byte trunc(n * 127 + 128)
//   material texel  column T - 1 - x, row T - 4 - y (the point mirror): trunc(w * 255) of the
//                   three material weights of Shade
// A diagonal vertex (x = y) also writes its normal to column x + 1 of rows y + 3 and y + 2 (and
// the mirror of those for its material); the apex (y = 0) also to column 0 of row 2 (mirror:
// column T - 1 of row T - 3). These gutters keep filtering inside each triangle from reaching
// texels that belong to no vertex.
//
// Promises:
//   1. generateTexelBlock and Shade are pure functions of their arguments; a block writes only the
//      texels of its own four vertices (the gutters of a diagonal vertex get the same value from
//      that vertex only), so blocks run in parallel; only a last, partial block, which wraps
//      round to the first vertices, repeats texels of block 0, and fillTexels runs it alone.
//   2. The process's pixel buffer is zero-filled when it is created and replaced (zero-filled
//      again) only when T changes; texels that no vertex writes keep the previous build's values.
//   3. buildTexture uploads T x T texels, layout code 1 (R, G, B), filter type 3 (trilinear with
//      mipmaps), the renderer settings' maximum anisotropy.
// The pixel buffer belongs to one build at a time (the background thread's).
#pragma once

#include <cstdint>

#include "include/fractal/segment_map.h"
#include "include/fractal/surface/segment.h"

namespace Fractal::Kernel {

/// The three material weights of one vertex, each in [0, 1].
struct TMaterial {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
};

/// The material weights of a vertex of height h and moisture m whose normalised normal is nn and
/// whose unit body-space direction is up, in a segment at the given level.
TMaterial Shade(float h, float m, const float nn[3], const float up[3], const TBodyParameters& params,
                std::int32_t level);

/// The texture coordinates of the map point (x, y) for a map of range R over a texture of side
/// fieldRange + 3: s = x (1 - b) / (R - 1), t = y (1 - b) / (R - 1) + b with b = 3 / (fieldRange + 3).
void TextureCoordinates(std::uint32_t x, std::uint32_t y, std::uint32_t range, std::uint32_t fieldRange,
                        float& s, float& t);

/// The side of a segment texture: field_range + 3.
inline std::uint32_t TextureSide(const TBodyParameters& params)
{
    return params.field_range + 3;
}

namespace Operation {
/// The texels of the vertices 4 block .. 4 block + 3 of the map (taken modulo the vertex count) of
/// segment's field, written into pixels (T x T x 3 bytes, T = TextureSide(params)). A vertex
/// outside the texture is the assertion "Texel <j> out of bounds: x, y + 3 / T".
void generateTexelBlock(std::uint64_t block, const TSurfaceSegment& segment, const TBodyParameters& params,
                        const VertexMap& map, std::uint8_t* pixels);
} // namespace Operation

/// The CPU part of buildTexture: the process's pixel buffer sized for T (promise 2) and filled
/// from segment's field in parallel blocks of four vertices. Returns the buffer.
const std::uint8_t* fillTexels(const TSurfaceSegment& segment, const TBodyParameters& params, const VertexMap& map);

/// fillTexels, then the upload into segment's texture (promise 3).
void buildTexture(TSurfaceSegment& segment, const TBodyParameters& params, const VertexMap& map);

/// The process's pixel buffer (TextureSide squared times 3 bytes once a build has run).
const std::uint8_t* PixelBuffer();

} // namespace Fractal::Kernel
