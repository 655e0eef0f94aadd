// sphere_math.h - the float steps that place grid cells on the unit sphere.
//
// Positions of grid cells come from these steps alone, in 32-bit floats in the order written
// (double only where a step says so), so every program computes the same positions. No index,
// neighbour order or stored value depends on their last bits except the corner order that the
// grid checks against its fixed table after creation. Nothing here keeps state.
#pragma once

#include "include/math/vector.h"

namespace BaseGrid {

/// a turned about normalize(a x b) by t times the angle between a and b, towards b (t = 0 gives a).
Math::TVec3<float> InterpolateOnSphere(const Math::TVec3<float>& a, const Math::TVec3<float>& b, float t);

/// The point of the spherical triangle at s towards B and t towards C (from A): the mean of the
/// two row-first and column-first interpolations, not normalised again.
Math::TVec3<float> InterpolateTriangleOnSphere(const Math::TVec3<float>& A, const Math::TVec3<float>& B,
                                               const Math::TVec3<float>& C, float s, float t);

} // namespace BaseGrid

namespace Math {

/// Rows r0, r1, r2 of a frame around the unit vector v: r2 = v, r1 = normalize(a x v) and
/// r0 = normalize(v x (a x v)) with the auxiliary a = (|vy| + 1, vz, vx).
void OrthonormalFrame(const TVec3<float>& v, TVec3<float> rows[3]);

} // namespace Math
