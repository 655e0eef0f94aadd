// sphere_math.cpp - spherical interpolation and the corner frame, step by step in floats.
#include "shared/grid/sphere_math.h"

#include <cmath>

namespace BaseGrid {

Math::TVec3<float> InterpolateOnSphere(const Math::TVec3<float>& a, const Math::TVec3<float>& b, float t)
{
    // The cross product gives the axis of the turn, so a and b must not be parallel, where it is
    // zero and has no direction.
    Math::TVec3<float> n = Math::Cross(a, b);
    Math::Normalize(n);
    const float theta = Math::AngleDegrees(a, b);
    float m[9];
    // The negated angle and the transpose below cancel, since a rotation's transpose is its
    // inverse, so a turns towards b.
    Math::RotationMatrixDegrees(-theta * t, n.x, n.y, n.z, m);
    // The transpose applied to a: column i of m dotted with a.
    return Math::TVec3<float>{m[0] * a.x + m[3] * a.y + m[6] * a.z,
                              m[1] * a.x + m[4] * a.y + m[7] * a.z,
                              m[2] * a.x + m[5] * a.y + m[8] * a.z};
}

Math::TVec3<float> InterpolateTriangleOnSphere(const Math::TVec3<float>& A, const Math::TVec3<float>& B,
                                               const Math::TVec3<float>& C, float s, float t)
{
    // At t the row between sides AC and BC has shrunk to 1 - t, so s is rescaled to it: s = 0.25,
    // t = 0.5 goes halfway along. t must stay below 1, and s likewise for q2.
    const Math::TVec3<float> q1 =
        InterpolateOnSphere(InterpolateOnSphere(A, C, t), InterpolateOnSphere(B, C, t), s / (1.0f - t));
    const Math::TVec3<float> q2 =
        InterpolateOnSphere(InterpolateOnSphere(A, B, s), InterpolateOnSphere(C, B, s), t / (1.0f - s));
    return Math::TVec3<float>{(q1.x + q2.x) * 0.5f, (q1.y + q2.y) * 0.5f, (q1.z + q2.z) * 0.5f};
}

} // namespace BaseGrid

namespace Math {

void OrthonormalFrame(const TVec3<float>& v, TVec3<float> rows[3])
{
    // For v = (0, 0, 1) this is (1, 1, 0), side is (1, -1, 0), and rows 0 and 1 become (0.707,
    // 0.707, 0) and (0.707, -0.707, 0).
    const TVec3<float> a{std::fabs(v.y) + 1.0f, v.z, v.x};
    const TVec3<float> side = Cross(a, v);
    rows[2] = v;
    rows[1] = side;
    Normalize(rows[1]);
    rows[0] = Cross(v, side);
    Normalize(rows[0]);
}

} // namespace Math
