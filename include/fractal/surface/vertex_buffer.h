// vertex_buffer.h - a segment's renderable vertices laid out in one float array.
//
// Nine floats a vertex: position (segment frame), height, unit body-space direction, texture s
// and t of the normal-map texel. The array holds, with e the reduced map's exponent, d the
// deepest of the segment's three edge-row arrays and N the count of vbo_vertex_indices:
//   1. the N grid vertices: vertex a is vertex_field[vbo_vertex_indices[a]];
//   2. per level i = 0 .. d - 1 and edge k = 0, 1, 2, a block of L = 2^(e - i - 1) vertices: the
//      first L of row i of vbo_edge[k] (its last vertex, corner k + 1, begins the next block), so
//      the three blocks of a level close a ring of 3L vertices. An edge without row i gets only
//      the shared corner, from the row i of edge k + 2, in its block's first slot.
// So the array is (3 (2^e - 2^(e - d)) + N) * 9 floats (VBOFloatCount).
//
// Promises:
//   1. The process's float buffer grows to the size a call needs and never shrinks; it starts
//      zero-filled, and the slots a call does not write keep what they held.
//   2. Two rows that meet at a corner must hold the same point there (squared distance below
//      1.4210855e-14), else the "Vec::similar" assertion ends the program.
//   3. The array is uploaded into the segment's vbo only while the buffer entry points are loaded
//      and the render state's vertex-buffer switch is on; in the programs neither holds.
// The float buffer belongs to one call at a time (the background thread's).
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/fractal/segment_map.h"
#include "include/fractal/surface/segment.h"

namespace Fractal::Kernel {

/// (3 (2^e - 2^(e - d)) + N) * 9.
std::uint64_t VBOFloatCount(std::uint32_t e, std::uint32_t d, std::uint64_t n);

/// Lays segment's vertices out (the layout above) and uploads them where promise 3 allows.
/// Returns the floats laid out.
std::uint64_t updateVBO(TSurfaceSegment& segment, const TBodyParameters& params, const VertexMap& full,
                        const VertexMap& reduced, const Array<std::uint32_t>& vbo_vertex_indices);

/// The process's float buffer (null before the first call) and its current length in floats.
const float* VertexData();
std::uint64_t VertexDataLength();

} // namespace Fractal::Kernel
