// matrix.h - 4x4 affine transforms of the geometry: 16 doubles in column-major order.
//
// Elements 0..3 are the first column; the translation is elements 12, 13, 14; the bottom row
// (elements 3, 7, 11, 15) of an affine matrix is 0, 0, 0, 1. Nothing here keeps state.
#pragma once

namespace Math {

/// A 4x4 double matrix in column-major order.
using Matrix4 = double[16];

/// Sets m to the identity.
void SetIdentity(double m[16]);

/// out = a x b as affine transforms: the upper 3x3 blocks multiplied, the translation a's block
/// times b's translation plus a's translation, bottom row 0, 0, 0, 1. The bottom rows of a and b
/// are not read; out may be a or b.
void MultiplyAffine(const double a[16], const double b[16], double out[16]);

} // namespace Math
