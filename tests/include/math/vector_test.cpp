// Tests of the shared vector functions: the steps that fix results are checked bit for bit.
#include "include/math/vector.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

using Math::TVec3;

// Copying the bytes reads the representation without breaking aliasing rules. Comparing it is
// stricter than ==, which takes 0.0f and -0.0f as equal and a NaN as unequal even to itself.
std::uint32_t Bits(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The checks do not stop at the first mismatch, so one run shows each component that differs, with
// its decimal values.
void ExpectBitEqual(const TVec3<float>& got, const TVec3<float>& want)
{
    EXPECT_EQ(Bits(got.x), Bits(want.x)) << got.x << " vs " << want.x;
    EXPECT_EQ(Bits(got.y), Bits(want.y)) << got.y << " vs " << want.y;
    EXPECT_EQ(Bits(got.z), Bits(want.z)) << got.z << " vs " << want.z;
}

TEST(VectorLayout, ThreeFloatsInOrder)
{
    TVec3<float> v{1.0f, 2.0f, 3.0f};
    float raw[3];
    // The copy follows memory order, so the checks below fail if the members are reordered or
    // padded.
    std::memcpy(raw, &v, sizeof raw);
    EXPECT_EQ(sizeof v, 12u);
    EXPECT_EQ(raw[0], 1.0f);
    EXPECT_EQ(raw[1], 2.0f);
    EXPECT_EQ(raw[2], 3.0f);
}

TEST(VectorLayout, ToStringListsTheComponents)
{
    TVec3<float> v{1.0f, -0.5f, 0.0f};
    // The numbers are formatted by StringA itself, so this pins the brackets, separators and
    // order, not how many digits a float prints with.
    StringA want = "(" + StringA(1.0f) + ", " + StringA(-0.5f) + ", " + StringA(0.0f) + ")";
    EXPECT_TRUE(v.ToString() == want) << v.ToString().c_str();
}

struct NormalizeCase {
    const char* name;
    TVec3<float> in;
    TVec3<float> out;
};

TEST(VectorNormalize, Table)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float half = std::ldexp(1.0f, -12); // two of these squared sum to exactly 2^-23
    // Its square is 2^-22, so two of them sum to 2^-21, four times the sum in the "epsilon" row.
    // That row falls back to (1, 0, 0), while this vector is really divided by its length.
    const float above = std::ldexp(1.0f, -11);
    // A NaN in x or z must take the same fallback as the zero vector. Ordered comparisons with NaN
    // are false, so a length test has to treat "not above the limit" as too short. Infinity passes
    // the limit and gives inf / inf, a NaN, in x.
    const NormalizeCase cases[] = {
        {"3-0-4", {3.0f, 0.0f, 4.0f}, {0.6f, 0.0f, 0.8f}},
        {"zero", {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {"epsilon", {half, half, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {"above-epsilon", {above, above, 0.0f},
         {above / std::sqrt(2.0f * above * above), above / std::sqrt(2.0f * above * above), 0.0f}},
        {"nan", {nan, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {"nan-z", {0.0f, 0.0f, nan}, {1.0f, 0.0f, 0.0f}},
        {"negative", {0.0f, -2.0f, 0.0f}, {0.0f, -1.0f, 0.0f}},
        {"infinite", {inf, 0.0f, 0.0f}, {inf / inf, 0.0f / inf, 0.0f / inf}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVec3<float> v = c.in;
        Math::Normalize(v);
        // The sign and payload of a computed NaN are not fixed, so x is only tested for being NaN.
        if (std::isnan(c.out.x)) {
            EXPECT_TRUE(std::isnan(v.x));
            EXPECT_EQ(Bits(v.y), Bits(c.out.y));
        } else {
            ExpectBitEqual(v, c.out);
        }
    }
}

// The count alone does not tell which slots are written: a double root returns 1 yet fills both,
// while a linear equation returns 1 and fills only the first.
struct QuadraticCase {
    const char* name;
    float a, b, c;
    unsigned count;
    float r0, r1; // compared only for the slots the count covers (both when a is not zero)
    bool bothSlots;
};

TEST(VectorSolveQuadratic, Table)
{
    // The root that subtracts the square root comes first, which is not always the smaller one.
    // For -1, 3, -2 the discriminant is 9 - 8 = 1, giving (-3 - 1) / -2 = 2 and then (-3 + 1) / -2
    // = 1.
    const QuadraticCase cases[] = {
        {"two-roots", 1.0f, -3.0f, 2.0f, 2, 1.0f, 2.0f, true},
        {"double-root", 1.0f, -2.0f, 1.0f, 1, 1.0f, 1.0f, true},
        {"no-real-root", 1.0f, 0.0f, 1.0f, 0, 0, 0, false},
        {"linear", 0.0f, 2.0f, -4.0f, 1, 2.0f, 0, false},
        {"constant", 0.0f, 0.0f, 5.0f, 0, 0, 0, false},
        {"zero-equation", 0.0f, 0.0f, 0.0f, 0, 0, 0, false},
        {"tiny-a-is-linear", 1e-7f, 2.0f, -4.0f, 1, 2.0f, 0, false},
        {"negative-a", -1.0f, 3.0f, -2.0f, 2, 2.0f, 1.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row has this value as a root, so finding it afterwards proves that the slot was not
        // written.
        const float sentinel = -12345.0f;
        float roots[2] = {sentinel, sentinel};
        EXPECT_EQ(Math::SolveQuadratic(c.a, c.b, c.c, roots), c.count);
        if (c.count == 0) {
            EXPECT_EQ(roots[0], sentinel);
            EXPECT_EQ(roots[1], sentinel);
        } else {
            EXPECT_EQ(Bits(roots[0]), Bits(c.r0));
            if (c.bothSlots)
                EXPECT_EQ(Bits(roots[1]), Bits(c.r1));
            else
                EXPECT_EQ(roots[1], sentinel);
        }
    }
}

TEST(VectorSolveQuadratic, ZeroBandEdge)
{
    float roots[2] = {0, 0};
    float band;
    // Given as bits, the edge cannot shift through decimal rounding.
    const std::uint32_t bits = 0x35A00000u;
    std::memcpy(&band, &bits, sizeof band);
    EXPECT_EQ(Math::SolveQuadratic(band, 2.0f, -4.0f, roots), 1u);        // at the band: linear
    EXPECT_EQ(Math::SolveQuadratic(band, band, 1.0f, roots), 0u);         // both in the band
    // The discriminant is 4 + 32 * band, which is positive, so taking the quadratic path must
    // yield two roots.
    EXPECT_EQ(Math::SolveQuadratic(2.0f * band, 2.0f, -4.0f, roots), 2u); // outside: quadratic
}

struct AngleCase {
    const char* name;
    TVec3<float> u, v;
    float degrees;
};

TEST(VectorAngle, Table)
{
    const AngleCase cases[] = {
        {"equal", {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, 0.0f},
        {"scaled", {0.1f, 0.2f, 0.3f}, {0.3f, 0.6f, 0.9f}, 0.0f},
        {"opposite", {1.0f, 2.0f, 3.0f}, {-1.0f, -2.0f, -3.0f}, 180.0f},
        {"orthogonal", {1.0f, 0.0f, 0.0f}, {0.0f, 5.0f, 0.0f}, 90.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const float a = Math::AngleDegrees(c.u, c.v);
        EXPECT_FALSE(std::isnan(a));
        // The arc cosine is steep near 1: a cosine one float step below it, about 6e-8 less,
        // already gives about 0.02 degrees. A much tighter tolerance would fail on rounding alone.
        EXPECT_NEAR(a, c.degrees, 0.05f);
    }
}

TEST(VectorAngle, ClampsRoundingPastOne)
{
    // Many nearly parallel pairs: the cosine may round above 1, but the result is never NaN.
    for (int i = 1; i < 200; ++i) {
        // The factors are rounded separately for each component, so v is only nearly three times
        // u, and the rounding differs from one i to the next.
        const float f = 0.01f * static_cast<float>(i);
        TVec3<float> u{f, f * 3.0f, f * 7.0f};
        TVec3<float> v{f * 3.0f, f * 9.0f, f * 21.0f};
        const float a = Math::AngleDegrees(u, v);
        ASSERT_FALSE(std::isnan(a)) << i;
        ASSERT_LT(a, 0.1f) << i;
        // The reversed vector puts the cosine near -1, the other end where rounding could leave
        // the range of the arc cosine.
        const float b = Math::AngleDegrees(u, -v);
        ASSERT_FALSE(std::isnan(b)) << i;
        ASSERT_GT(b, 179.9f) << i;
    }
}

TEST(VectorRotation, IdentityAtZero)
{
    float m[9];
    Math::RotationMatrixDegrees(0.0f, 0.0f, 0.0f, 1.0f, m);
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m[i], id[i]) << i;
}

TEST(VectorRotation, QuarterTurnAboutZ)
{
    float m[9];
    // The matrix is stored row by row, so elements 0, 3 and 6 form the first column. The cosine of
    // a rounded quarter turn need not be exactly 0, hence the tolerances.
    Math::RotationMatrixDegrees(90.0f, 0.0f, 0.0f, 1.0f, m);
    // First column (0, 1, 0): x maps onto y in a right-handed frame.
    EXPECT_NEAR(m[0], 0.0f, 1e-6f);
    EXPECT_NEAR(m[3], 1.0f, 1e-6f);
    EXPECT_NEAR(m[6], 0.0f, 1e-6f);
    EXPECT_NEAR(m[1], -1.0f, 1e-6f);
    EXPECT_EQ(m[8], 1.0f);
}

TEST(VectorRotation, RowsFollowTheAxisFormula)
{
    // The axis already has unit length, 0.36 + 0.64 = 1. With y = 0, elements 5 and 7 reduce to -x
    // * s and x * s, so a transposed matrix fails on the sign.
    const float x = 0.6f, y = 0.0f, z = 0.8f, angle = 33.0f;
    float m[9];
    Math::RotationMatrixDegrees(angle, x, y, z, m);
    // Angle, sine and cosine are computed in double and rounded to float only at the end. Rounding
    // earlier could change the last bit and break the comparisons below.
    const double r = static_cast<double>(angle) * 3.141592653589793 / 180.0;
    const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r)), t = 1.0f - c;
    EXPECT_EQ(Bits(m[2]), Bits(x * z * t + y * s));
    EXPECT_EQ(Bits(m[5]), Bits(y * z * t - x * s));
    EXPECT_EQ(Bits(m[7]), Bits(y * z * t + x * s));
    // A rotation keeps lengths: the first column has unit length.
    EXPECT_NEAR(m[0] * m[0] + m[3] * m[3] + m[6] * m[6], 1.0f, 1e-5f);
}

} // namespace
