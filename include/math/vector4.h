// vector4.h - the 4-component vector: a point or direction x, y, z and a fourth value w.
//
// Grid geometry records keep a position with a plane value, trajectories a direction with a
// radius. Four 32-bit floats in the order x, y, z, w, no padding, so arrays are written raw.
#pragma once

#include <type_traits>

#include "include/math/vector.h"

namespace Math {

/// Components x, y, z, w stored in that order.
template <class T> struct TVec4 {
    T x; ///< first component
    T y; ///< second component
    T z; ///< third component
    T w; ///< fourth component

    TVec3<T> xyz() const { return TVec3<T>{x, y, z}; } ///< the first three components
    bool operator==(const TVec4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; } ///< exact
    bool operator!=(const TVec4& o) const { return !(*this == o); } ///< any component differs
};

static_assert(sizeof(TVec4<float>) == 16 && std::is_trivially_copyable_v<TVec4<float>>,
              "vectors are written raw as four floats");

} // namespace Math
