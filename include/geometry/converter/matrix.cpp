// matrix.cpp - identity and affine product of column-major 4x4 matrices.
#include "include/geometry/converter/matrix.h"

#include <cstring>

namespace Math {

void SetIdentity(double m[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void MultiplyAffine(const double a[16], const double b[16], double out[16])
{
    double r[16];
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r[c * 4 + row] = a[0 * 4 + row] * b[c * 4 + 0] + a[1 * 4 + row] * b[c * 4 + 1] + a[2 * 4 + row] * b[c * 4 + 2];
    for (int row = 0; row < 3; ++row)
        r[12 + row] = a[0 * 4 + row] * b[12] + a[1 * 4 + row] * b[13] + a[2 * 4 + row] * b[14] + a[12 + row];
    r[3] = r[7] = r[11] = 0.0;
    r[15] = 1.0;
    std::memcpy(out, r, sizeof r); // out may alias a or b
}

} // namespace Math
