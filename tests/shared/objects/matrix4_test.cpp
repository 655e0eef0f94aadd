// Frame matrices: the basis builder's handedness and normalisation, and the inversion's pivot
// choice and failure contract.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "shared/objects/matrix4.h"

namespace {

using Math::Matrix4;
using V = Math::TVec3<float>;

V Row(const Matrix4& M, int r)
{
    return V{M.m[r][0], M.m[r][1], M.m[r][2]};
}

Matrix4 Multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 p{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a.m[r][k] * b.m[k][c];
            p.m[r][c] = s;
        }
    return p;
}

/// M is the identity within tolerance; the origin row within originTolerance (it cancels terms
/// of the size of the frame's origin).
void ExpectIdentity(const Matrix4& M, float tolerance, float originTolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(M.m[r][c], r == c ? 1.0f : 0.0f, r == 3 ? originTolerance : tolerance)
                << "entry (" << r << ", " << c << ")";
}

TEST(MakeOrthonormalBasis, UpAxisGivesTheRightHandedFrameOfTheSeed)
{
    Matrix4 M;
    Math::MakeOrthonormalBasis(V{1, 2, 3}, V{0, 0, 1}, 2, M);
    const float h = 1.0f / std::sqrt(2.0f);
    // seed (1, 1, 0); row 1 = seed x d = (1, -1, 0); row 0 = row 1 x d = (-1, -1, 0)
    EXPECT_NEAR(M.m[0][0], -h, 1e-6f);
    EXPECT_NEAR(M.m[0][1], -h, 1e-6f);
    EXPECT_NEAR(M.m[1][0], h, 1e-6f);
    EXPECT_NEAR(M.m[1][1], -h, 1e-6f);
    EXPECT_EQ(Row(M, 2), (V{0, 0, 1}));
    EXPECT_EQ(Row(M, 3), (V{1, 2, 3}));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(M.m[r][3], 0.0f);
    EXPECT_EQ(M.m[3][3], 1.0f);
}

TEST(MakeOrthonormalBasis, EveryAxisIndexGivesOrthonormalRowsWithItsHandedness)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
        V d{u(random), u(random), u(random)};
        Math::Normalize(d);
        for (int k = 0; k < 3; ++k) {
            Matrix4 M;
            Math::MakeOrthonormalBasis(V{0, 0, 0}, d, k, M);
            for (int r = 0; r < 3; ++r) {
                EXPECT_NEAR(Math::Length(Row(M, r)), 1.0f, 1e-5f);
                for (int s = r + 1; s < 3; ++s)
                    EXPECT_NEAR(Math::Dot(Row(M, r), Row(M, s)), 0.0f, 1e-5f);
            }
            const float dx = Math::Dot(Row(M, k), d);
            EXPECT_NEAR(dx, 1.0f, 1e-5f);
            // Right-handed exactly when k is 2: row 0 = row 1 x row 2.
            const float handedness = Math::Dot(Math::Cross(Row(M, 1), Row(M, 2)), Row(M, 0));
            EXPECT_NEAR(handedness, k == 2 ? 1.0f : -1.0f, 1e-5f) << "k " << k;
        }
    }
}

TEST(InvertMatrix, ZeroFirstRowAnswersFalseAndLeavesTheOutputAlone)
{
    Matrix4 M = Matrix4::Identity();
    for (float& x : M.m[0])
        x = 0.0f;
    Matrix4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = 42.0f + static_cast<float>(r * 4 + c);
    const Matrix4 before = out;
    EXPECT_FALSE(Math::InvertMatrix(M, out));
    EXPECT_EQ(out, before);
}

TEST(InvertMatrix, TinyFirstPivotGivesWayToTheLargerRow)
{
    // Entry (0, 0) lies below the pivot threshold, so work rows 0 and 1 are exchanged.
    Matrix4 M = Matrix4::Identity();
    M.m[0][0] = 1e-6f;
    M.m[0][1] = 1.0f;
    M.m[1][0] = 1.0f;
    M.m[1][1] = 0.0f;
    Matrix4 out;
    ASSERT_TRUE(Math::InvertMatrix(M, out));
    ExpectIdentity(Multiply(out, M), 1e-6f, 1e-6f);
    ExpectIdentity(Multiply(M, out), 1e-6f, 1e-6f);
    EXPECT_NEAR(out.m[0][1], 1.0f, 1e-6f);
    EXPECT_NEAR(out.m[1][0], 1.0f, 1e-6f);
}

TEST(InvertMatrix, ASmallRemainderAboveALargePivotDoesNotSpoilTheInverse)
{
    // The frame of coarse cell 12 at layer 15. After the first column, work row 1 keeps only the
    // remainder of a cancellation (about 1.3e-5, usable by the threshold) while row 2 holds 0.59:
    // taking the first usable row gave errors of 0.17 in inverse x frame.
    const Matrix4 M{{{-0.591202f, 0.0172076f, -0.00860978f, 0},
                     {-0.00860574f, 0.0002639f, 0.591452f, 0},
                     {0.020366f, 0.699704f, -1.58721e-05f, 0},
                     {1.47217f, 50.5786f, -0.00114733f, 1}}};
    Matrix4 inverse;
    ASSERT_TRUE(Math::InvertMatrix(M, inverse));
    ExpectIdentity(Multiply(inverse, M), 1e-5f, 1e-4f);
}

TEST(InvertMatrix, RandomFramesInvertWithinRounding)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
        V d{u(random), u(random), u(random)};
        Math::Normalize(d);
        Matrix4 M;
        Math::MakeOrthonormalBasis(V{40 * u(random), 40 * u(random), 40 * u(random)}, d, trial % 3, M);
        for (int r = 0; r < 3; ++r) { // scaled axes, as a structure's frame has them
            const float scale = 1.0f + 0.5f * u(random);
            for (int c = 0; c < 3; ++c)
                M.m[r][c] *= scale;
        }
        Matrix4 inverse;
        ASSERT_TRUE(Math::InvertMatrix(M, inverse));
        // Origins up to 40 from the centre: the origin row is exact to about 1e-5 of that.
        ExpectIdentity(Multiply(inverse, M), 1e-5f, 1e-3f);
    }
}

TEST(InvertMatrix, ASingularMatrixAnswersFalse)
{
    Matrix4 M = Matrix4::Identity();
    M.m[2][0] = 1.0f; // rows 2 and 3 both become (1, 0, 1, 0)
    M.m[3][0] = 1.0f;
    M.m[3][2] = 1.0f;
    M.m[3][3] = 0.0f;
    Matrix4 out = Matrix4::Identity();
    EXPECT_FALSE(Math::InvertMatrix(M, out));
    EXPECT_EQ(out, Matrix4::Identity());
}

} // namespace
