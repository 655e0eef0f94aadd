// intersect.h - segment against sphere and ray against axis-aligned box, in floats.
//
// The sensory pass tests a cell's radial segment against a ball before any layer; the crater
// carving tests it against a box. Both are pure functions, safe on any thread.
#pragma once

#include "include/math/vector.h"

namespace Math {

/// True when the segment PQ meets the ball (an endpoint on the sphere counts): either endpoint
/// within the radius, or a root t of |P + t (Q - P) - centre|^2 = radius^2 with 0 <= t <= 1.
bool SegmentIntersectsSphere(const TVec3<float>& centre, float radius, const TVec3<float>& P, const TVec3<float>& Q);

/// Nearest face hit of the ray o + t v on the box (minX, maxX, minY, maxY, minZ, maxZ) with
/// t below the given t: a lower face counts from t >= -1.1920929e-6, an upper face from t >= 0,
/// the other two coordinates within the box inclusive; axes with v[i] = 0 are skipped. Returns
/// whether a face was hit; t then holds the nearest hit distance (else it is unchanged).
bool RayIntersectsBox(const float box[6], const TVec3<float>& o, const TVec3<float>& v, float& t);

} // namespace Math
