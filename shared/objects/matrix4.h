// matrix4.h - the 4 x 4 frame matrix of world entities, its orthonormal basis builder and its
// inversion.
//
// A frame maps local coordinates to world coordinates: rows 0, 1 and 2 are the local x, y and z
// axes in world coordinates, row 3 is the origin, and the fourth column is (0, 0, 0, 1). A local
// point (x, y, z, 1) taken as a row vector and multiplied by the matrix gives the world point.
//
// Promises:
//   1. Every step is 32-bit float in a fixed order, so all programs compute bit-identical frames.
//   2. MakeOrthonormalBasis writes all 16 entries of its output.
//   3. InvertMatrix either answers true with the inverse written, or answers false and leaves its
//      output untouched.
// Nothing here keeps state: safe on any thread.
#pragma once

#include "include/math/vector.h"

namespace Math {

/// 4 x 4 floats stored row by row.
struct Matrix4 {
    float m[4][4]; ///< m[row][column]

    /// The identity.
    static Matrix4 Identity()
    {
        return Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    }
    bool operator==(const Matrix4& o) const; ///< all 16 entries exactly equal
};

/// Frame with row k the direction d, the two other axes completed from the seed
/// (|d.y| + 1, d.z, d.x), rows 0 to 2 normalised, and row 3 the point P. With k = 2 the rows form
/// a right-handed frame; with k = 0 or 1 row (k + 1) mod 3 is the opposite of the right-handed
/// completion. k must be 0, 1 or 2.
void MakeOrthonormalBasis(const TVec3<float>& P, const TVec3<float>& d, int k, Matrix4& out);

/// Gaussian elimination on the transpose of M beside the identity, taking in each column the row
/// whose entry is largest in magnitude (the first of equals) as the pivot. False when that entry
/// does not exceed 1.1920929e-6; out is then left as it was.
bool InvertMatrix(const Matrix4& M, Matrix4& out);

} // namespace Math
