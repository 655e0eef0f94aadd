// vector.cpp - the shared vector functions; every step rounds where its comment says, so the
// grid, placement and converter code get identical results on every machine.
#include "include/math/vector.h"

#include <cmath>
#include <cstring>

namespace Math {

namespace {
constexpr double pi = 3.141592653589793;
constexpr float floatEpsilon = 1.1920929e-7f; // 2^-23

float BitsToFloat(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
} // namespace

float LengthSquared(const TVec3<float>& v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

float Length(const TVec3<float>& v)
{
    return std::sqrt(LengthSquared(v));
}

float AngleDegrees(const TVec3<float>& u, const TVec3<float>& v)
{
    const float d = Dot(u, v);
    float g = d / (Length(u) * Length(v));
    // Rounding may push the cosine of nearly parallel vectors just past ±1.
    if (g < -1.0f)
        g = -1.0f;
    else if (g > 1.0f)
        g = 1.0f;
    const float degreesTimesPi = std::acos(g) * 180.0f;
    return static_cast<float>(static_cast<double>(degreesTimesPi) / pi);
}

void RotationMatrixDegrees(float angle, float x, float y, float z, float m[9])
{
    const double r = static_cast<double>(angle) * pi / 180.0;
    const float c = static_cast<float>(std::cos(r));
    const float s = static_cast<float>(std::sin(r));
    const float t = 1.0f - c;
    m[0] = x * x * t + c;
    m[1] = x * y * t - z * s;
    m[2] = x * z * t + y * s;
    m[3] = x * y * t + z * s;
    m[4] = y * y * t + c;
    m[5] = y * z * t - x * s;
    m[6] = x * z * t - y * s;
    m[7] = y * z * t + x * s;
    m[8] = z * z * t + c;
}

void Normalize(TVec3<float>& v)
{
    const float q = LengthSquared(v);
    if (std::isnan(q) || q <= floatEpsilon) {
        v = TVec3<float>{1.0f, 0.0f, 0.0f};
        return;
    }
    const float len = std::sqrt(q);
    v.x /= len;
    v.y /= len;
    v.z /= len;
}

unsigned SolveQuadratic(float a, float b, float c, float roots[2])
{
    const float d = b * b - (4.0f * a) * c;
    if (d < 0.0f)
        return 0;
    // A leading coefficient this small is treated as zero: the equation is linear.
    const float zeroBand = BitsToFloat(0x35A00000u);
    if (std::fabs(a) <= zeroBand) {
        if (std::fabs(b) <= zeroBand)
            return 0;
        roots[0] = -(c / b);
        return 1;
    }
    const float w = std::sqrt(d);
    roots[0] = (-b - w) / (2.0f * a);
    roots[1] = (w - b) / (2.0f * a);
    return (roots[0] != roots[1]) ? 2u : 1u;
}

} // namespace Math
