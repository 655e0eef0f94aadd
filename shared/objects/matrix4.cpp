// matrix4.cpp - basis builder and inversion of frame matrices (see matrix4.h).
#include "shared/objects/matrix4.h"

#include <cmath>

#include "include/except/assert.h"

namespace Math {

bool Matrix4::operator==(const Matrix4& o) const
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m[r][c] != o.m[r][c])
                return false;
    return true;
}

namespace {

TVec3<float> Row(const Matrix4& M, int r)
{
    return TVec3<float>{M.m[r][0], M.m[r][1], M.m[r][2]};
}

void SetRow(Matrix4& M, int r, const TVec3<float>& v)
{
    M.m[r][0] = v.x;
    M.m[r][1] = v.y;
    M.m[r][2] = v.z;
}

} // namespace

void MakeOrthonormalBasis(const TVec3<float>& P, const TVec3<float>& d, int k, Matrix4& out)
{
    QV_ASSERT(k >= 0 && k <= 2);
    const int a = (k + 1) % 3;
    const int b = (k + 2) % 3;
    SetRow(out, k, d);
    const TVec3<float> seed{std::fabs(d.y) + 1.0f, d.z, d.x};
    SetRow(out, a, seed);
    const TVec3<float> rowB = Cross(seed, d);
    SetRow(out, b, rowB);
    SetRow(out, a, k == 2 ? Cross(rowB, d) : Cross(d, rowB));
    for (int r = 0; r < 3; ++r) {
        const float length = Length(Row(out, r));
        SetRow(out, r, Row(out, r) / length);
        out.m[r][3] = 0.0f;
    }
    out.m[3][0] = P.x;
    out.m[3][1] = P.y;
    out.m[3][2] = P.z;
    out.m[3][3] = 1.0f;
}

bool InvertMatrix(const Matrix4& M, Matrix4& out)
{
    constexpr float usablePivot = 1.1920929e-6f;
    float W[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            W[i][j] = M.m[j][i];
            W[i][4 + j] = i == j ? 1.0f : 0.0f;
        }
    for (int c = 0; c < 4; ++c) {
        // The largest entry of the column (the first of equals) is the pivot. Taking the first
        // usable one instead lets a pivot that is the small remainder of a cancellation win over
        // a large one below it, and the frames of some cells then invert with errors of 0.1.
        int p = c;
        for (int i = c + 1; i < 4; ++i)
            if (std::fabs(W[i][c]) > std::fabs(W[p][c]))
                p = i;
        if (!(std::fabs(W[p][c]) > usablePivot))
            return false;
        if (p != c)
            for (int j = 0; j < 8; ++j) {
                const float t = W[p][j];
                W[p][j] = W[c][j];
                W[c][j] = t;
            }
        for (int i = c + 1; i < 4; ++i) {
            const float f = W[i][c] / W[c][c];
            for (int j = c + 1; j < 8; ++j)
                W[i][j] -= f * W[c][j];
            W[i][c] = 0.0f;
        }
    }
    Matrix4 result{};
    for (int g = 0; g < 4; ++g) {
        float x[4];
        for (int r = 3; r >= 0; --r) {
            float sum = 0.0f;
            for (int m = r + 1; m < 4; ++m)
                sum += W[r][m] * x[m];
            x[r] = (W[r][4 + g] - sum) / W[r][r];
            result.m[g][r] = x[r];
        }
    }
    out = result;
    return true;
}

} // namespace Math
