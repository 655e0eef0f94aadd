// kernel.h - the fractal kernel: a child's terrain from its parent's, normals, edge merging.
//
// Promises:
//   1. generate writes every vertex of the segment's field: the inherited ones are the parent's
//      (moved into this frame), the new ones a weighted mean of their parents plus seeded noise.
//      The noise amplitude shrinks with the level: (1 - q²) with q = 1 - level / levels.
//   2. Merging an edge from either side leaves bit-identical vertices on both sides.
//   3. mergeEdges returns how many segments became complete (every edge merged or open, and
//      degenerate run) during the call; degenerate runs at most once per segment, never at
//      level 0 or 1.
// The per-vertex passes run on System::ParallelFor in blocks of four vertices; each block writes
// its own vertices only. With the four-wide form (Mode::Sse) a block computes the heights, crater
// terms and coast shaping of its four vertices at once; the scalar form (Mode::Scalar) does them
// one by one, and the two agree within 2^-12 relative. The four-wide crater array is the
// process's and belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "include/fractal/segment_map.h"
#include "include/fractal/surface/segment.h"

namespace Fractal::Kernel {

enum class Mode { Scalar, Sse };

/// The form the passes use (Sse unless a test chooses otherwise).
Mode CurrentMode();
/// Chooses the form; returns the previous one.
Mode SetMode(Mode mode);

/// Generates segment's vertex_field from its parent's (promise 1).
void generate(SurfaceSegment& segment, const TBodyParameters& params, const VertexMap& map);

/// Per-vertex normals: the sum of the cross products of the six surrounding triangles.
void computeNormals(TSurfaceSegment& segment, const VertexMap& map);

/// Merges segment's edges with those of neighbours that have data (promises 2 and 3).
std::uint32_t mergeEdges(SurfaceSegment& segment, const TBodyParameters& params, const VertexMap& map);

/// The final smoothing of the inherited interior vertices; false when it did not run.
bool degenerate(SurfaceSegment& segment, const TBodyParameters& params, const VertexMap& map);

/// The noise amplitude factor (1 - q²) with q = 1 - level / levels, in float.
float LevelFactor(std::uint32_t level, std::uint32_t levels);

} // namespace Fractal::Kernel
