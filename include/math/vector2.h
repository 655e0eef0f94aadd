// vector2.h - the 2-component vector: two values x, y stored in that order, no padding, so arrays
// of them are written raw (8 bytes each for floats).
#pragma once

#include <type_traits>

namespace Math {

/// Two components x, y stored in that order (texture coordinates use them as u, v).
template <class T> struct TVec2 {
    T x; ///< first component
    T y; ///< second component

    bool operator==(const TVec2& o) const { return x == o.x && y == o.y; } ///< exact equality
};

static_assert(sizeof(TVec2<float>) == 8 && std::is_trivially_copyable_v<TVec2<float>>,
              "vectors are written raw as two floats");

} // namespace Math
