// intersect.cpp - the two geometric tests, step by step as their header states.
#include "shared/grid/intersect.h"

namespace Math {

bool SegmentIntersectsSphere(const TVec3<float>& centre, float radius, const TVec3<float>& P, const TVec3<float>& Q)
{
    const float r2 = radius * radius;
    // This also catches a segment wholly inside the ball, which the roots alone would miss: radius
    // 5 around the origin with P at x = -1 and Q at x = 1 gives t = -2 and 3, both outside 0 to 1.
    if (r2 >= LengthSquared(centre - P) || r2 >= LengthSquared(centre - Q))
        return true;
    const TVec3<float> D = Q - P;
    const TVec3<float> F = P - centre;
    const float a = Dot(D, D);
    const float b = 2.0f * Dot(F, D);
    const float c = Dot(F, F) - r2;
    float roots[2];
    const unsigned n = SolveQuadratic(a, b, c, roots);
    if (n == 0)
        return false;
    float t = roots[0];
    // Both endpoints are outside the ball by now, so the segment contains both crossings or
    // neither, and testing the nearer non-negative root is enough.
    if (n == 2) {
        const bool first = roots[0] >= 0.0f;
        const bool second = roots[1] >= 0.0f;
        if (first && second)
            t = roots[0] < roots[1] ? roots[0] : roots[1];
        else if (first)
            t = roots[0];
        else
            t = roots[1]; // the non-negative one, or the second when both are negative
    }
    return t >= 0.0f && t <= 1.0f;
}

bool RayIntersectsBox(const float box[6], const TVec3<float>& o, const TVec3<float>& v, float& t)
{
    const float origin[3] = {o.x, o.y, o.z};
    const float dir[3] = {v.x, v.y, v.z};
    auto within = [&](int axis, float value) { return value >= box[2 * axis] && value <= box[2 * axis + 1]; };
    bool hit = false;
    for (int i = 0; i < 3; ++i) {
        if (dir[i] == 0.0f)
            continue; // parallel to this axis's two faces
        const int j = (i + 1) % 3;
        const int k = (i + 2) % 3;
        const float t1 = (box[2 * i] - origin[i]) / dir[i];
        // t is both limit and result: each hit lowers it, so later faces must be nearer. For a
        // unit box at the origin, o = (-1, 0.5, 0.5), v = (1, 0, 0) and t = 10, the lower face
        // sets t to 1 and the upper one at 2 is refused. The tolerance means the returned t can be
        // slightly negative.
        if (t1 >= -1.1920929e-6f && t1 < t && within(j, origin[j] + t1 * dir[j]) && within(k, origin[k] + t1 * dir[k])) {
            t = t1;
            hit = true;
        }
        const float t2 = (box[2 * i + 1] - origin[i]) / dir[i];
        if (t2 >= 0.0f && t2 < t && within(j, origin[j] + t2 * dir[j]) && within(k, origin[k] + t2 * dir[k])) {
            t = t2;
            hit = true;
        }
    }
    return hit;
}

} // namespace Math
