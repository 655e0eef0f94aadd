// vector.h - the 3-component vector and the shared vector functions of the geometry code.
//
// Every grid position and direction is a Math::TVec3<float>: three 32-bit floats x, y, z in that
// order, with no padding, so arrays of vectors are written raw (12 bytes each). The free functions
// work in single precision except where a step says double; each step is fixed so that every
// program computes bit-identical results. Nothing here keeps state: safe on any thread.
#pragma once

#include <cstdint>
#include <type_traits>

#include "include/string/str_class.h"

namespace Math {

/// Three components x, y, z stored in that order.
template <class T> struct TVec3 {
    T x; ///< first component
    T y; ///< second component
    T z; ///< third component

    TVec3 operator+(const TVec3& o) const { return TVec3{x + o.x, y + o.y, z + o.z}; } ///< component sum
    TVec3 operator-(const TVec3& o) const { return TVec3{x - o.x, y - o.y, z - o.z}; } ///< component difference
    TVec3 operator-() const { return TVec3{-x, -y, -z}; }                              ///< negation
    TVec3 operator*(T s) const { return TVec3{x * s, y * s, z * s}; }                  ///< scaled copy
    TVec3 operator/(T s) const { return TVec3{x / s, y / s, z / s}; }                  ///< each divided by s
    TVec3& operator+=(const TVec3& o) { x += o.x; y += o.y; z += o.z; return *this; }  ///< adds in place
    TVec3& operator-=(const TVec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }  ///< subtracts in place
    TVec3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }                   ///< scales in place
    bool operator==(const TVec3& o) const { return x == o.x && y == o.y && z == o.z; } ///< exact equality
    bool operator!=(const TVec3& o) const { return !(*this == o); }                    ///< any component differs

    /// "(x, y, z)" with the library's number text for T.
    StringTemplate<char> ToString() const
    {
        return "(" + StringTemplate<char>(x) + ", " + StringTemplate<char>(y) + ", " +
               StringTemplate<char>(z) + ")";
    }
};

static_assert(sizeof(TVec3<float>) == 12 && std::is_trivially_copyable_v<TVec3<float>>,
              "vectors are written raw as three floats");

/// u·v summed in T as x, y, z in that order.
template <class T> inline T Dot(const TVec3<T>& u, const TVec3<T>& v)
{
    return u.x * v.x + u.y * v.y + u.z * v.z;
}

/// u × v in a right-handed frame.
template <class T> inline TVec3<T> Cross(const TVec3<T>& u, const TVec3<T>& v)
{
    return TVec3<T>{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

/// Squared length x² + y² + z² in float.
float LengthSquared(const TVec3<float>& v);

/// Length: the float square root of the squared length.
float Length(const TVec3<float>& v);

/// Angle between u and v in degrees; the cosine is clamped to [-1, 1], so two non-zero vectors
/// never give not-a-number.
float AngleDegrees(const TVec3<float>& u, const TVec3<float>& v);

/// Fills m (nine floats, row-major) with the right-handed rotation by angle degrees about the
/// unit axis (x, y, z); the axis is not normalised here.
void RotationMatrixDegrees(float angle, float x, float y, float z, float m[9]);

/// Scales v to unit length in place; a vector of squared length at most the float epsilon, or
/// with a not-a-number component, becomes (1, 0, 0).
void Normalize(TVec3<float>& v);

/// Real roots of a·x² + b·x + c = 0 written to roots; returns how many there are (0, 1 or 2).
/// With two coefficients a the two slots are both written, also when the roots coincide.
unsigned SolveQuadratic(float a, float b, float c, float roots[2]);

} // namespace Math
