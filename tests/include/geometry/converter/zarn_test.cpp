// zarn_test.cpp - the geometry model: affine products, the world matrices of a node tree and the
// record moves that hand parsed materials and textures to a geometry.
#include "include/geometry/converter/zarn.h"

#include <gtest/gtest.h>

#include "include/geometry/converter/matrix.h"

namespace {

// Checks matrix products, the world matrices derived from them and the moves of material and
// texture records. Matrices are 16 doubles stored column after column, so the translation filled
// in here is at elements 12 to 14. The product tests fix the operand order, on which the tree test
// then builds: a node's world matrix is its parent's world matrix times its own local one. The
// move tests check both sides, since the target takes over the arrays and the source is left with
// empty ones.
void Translation(double m[16], double x, double y, double z)
{
    Math::SetIdentity(m);
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

TEST(AffineMatrices, MultiplyAffineComposesRotationAndTranslation)
{
    // a: rotation by 90 degrees about z, then translation (1, 2, 3); b: translation (1, 0, 0).
    double a[16];
    Math::SetIdentity(a);
    // The first column sends x to (0, 1, 0), the second sends y to (-1, 0, 0).
    a[0] = 0, a[1] = 1, a[4] = -1, a[5] = 0;
    a[12] = 1, a[13] = 2, a[14] = 3;
    a[3] = 7; // the bottom row is not read
    double b[16];
    Translation(b, 1, 0, 0);
    // The last row of b is ignored too; the product always ends its columns in 0, 0, 0, 1.
    b[15] = 9;
    double out[16];
    Math::MultiplyAffine(a, b, out);
    // In a x b the movement b comes first: (1, 0, 0) is rotated to (0, 1, 0), and adding (1, 2, 3)
    // gives (1, 3, 3).
    const double expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 3, 3, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(out[i], expected[i]) << i;
    Math::MultiplyAffine(b, a, out); // b x a: the rotation, then (1, 2, 3) + (1, 0, 0)
    EXPECT_DOUBLE_EQ(out[12], 2);
    EXPECT_DOUBLE_EQ(out[13], 2);
    EXPECT_DOUBLE_EQ(out[1], 1);
    Math::MultiplyAffine(a, b, a); // out may be an operand
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(a[i], expected[i]) << i;
}

TEST(WorldMatrices, ChildrenComposeWithTheirParents)
{
    Zarn::GeometryA<Zarn::StdDef> geometry;
    geometry.root[12] = 42; // reset to the identity by the update
    geometry.sub_geometries.SetSize(2);
    auto& top = geometry.sub_geometries[0];
    Translation(top.local, 1, 2, 3);
    // A child is appended first and filled in place afterwards. Appending to the children leaves
    // top valid, as the array holding it does not change.
    top.children.Append(Zarn::SubGeometryA<Zarn::StdDef>());
    Translation(top.children[0].local, 1, 0, 0);
    top.children[0].children.Append(Zarn::SubGeometryA<Zarn::StdDef>());
    Translation(top.children[0].children[0].local, 0, 0, -3);
    geometry.UpdateWorldMatrices();
    EXPECT_DOUBLE_EQ(geometry.root[12], 0);
    // This compares addresses: after the update each node refers to its own world matrix.
    EXPECT_EQ(top.world_ref, top.world);
    EXPECT_DOUBLE_EQ(top.world[12], 1);
    EXPECT_DOUBLE_EQ(top.world[13], 2);
    EXPECT_DOUBLE_EQ(top.world[14], 3);
    const auto& child = top.children[0];
    EXPECT_EQ(child.world_ref, child.world);
    EXPECT_DOUBLE_EQ(child.world[12], 2);
    EXPECT_DOUBLE_EQ(child.world[13], 2);
    EXPECT_DOUBLE_EQ(child.world[14], 3);
    const auto& grandchild = child.children[0];
    EXPECT_EQ(grandchild.world_ref, grandchild.world);
    // The z parts along the path add up to 3 + 0 - 3 = 0.
    EXPECT_DOUBLE_EQ(grandchild.world[14], 0);
    const auto& second = geometry.sub_geometries[1];
    EXPECT_EQ(second.world_ref, second.world);
    // Elements 0, 5, 10 and 15 are the diagonal. The second node was never given a local matrix,
    // so its world matrix is the identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(second.world[i], i % 5 == 0 ? 1 : 0);
}

TEST(RecordMoves, MaterialInfoMoveCopiesPropertiesAndTakesTheLayers)
{
    Zarn::TTexture texture;
    Zarn::MaterialInfo source;
    source.flags = 3;
    source.diffuse[1] = 0.25f;
    source.shininess = 96;
    source.reserved[0] = 11;
    source.layers.SetSize(2);
    source.layers[0].mode = 0x2100;
    source.layers[1].texture = &texture;
    Zarn::MaterialInfo dest;
    // The target starts with a word and a layer of its own, to show that the word goes over to the
    // source and the single layer gives way to the two moved ones.
    dest.reserved[1] = 22;
    dest.layers.SetSize(1);
    dest.MoveFrom(source);
    EXPECT_EQ(dest.flags, 3);
    EXPECT_EQ(dest.diffuse[1], 0.25f);
    EXPECT_EQ(dest.ambient[0], 0.2f);
    EXPECT_EQ(dest.shininess, 96.0f);
    EXPECT_EQ(dest.reserved[0], 11u) << "the reserved words are exchanged";
    EXPECT_EQ(source.reserved[1], 22u);
    ASSERT_EQ(dest.layers.Count(), 2u);
    EXPECT_EQ(dest.layers[0].mode, 0x2100u);
    EXPECT_EQ(dest.layers[1].texture, &texture);
    EXPECT_EQ(source.layers.Count(), 0u);
}

TEST(RecordMoves, TextureMoveTakesTheFields)
{
    Zarn::TTexture source;
    source.reserved[0] = 5;
    // The first character is in the lowest byte, 0x77 for w, and blanks fill up the eight bytes.
    source.short_name = 0x20202020646f6f77ull; // "wood    "
    source.hash = 99;
    source.fields.SetSize(1);
    source.fields[0].SetSize(12);
    source.fields[0][3] = 7;
    Zarn::TTexture dest;
    dest.MoveFrom(source);
    EXPECT_EQ(dest.reserved[0], 0u) << "the leading words are not copied";
    EXPECT_EQ(dest.short_name, source.short_name);
    EXPECT_EQ(dest.hash, 99u);
    ASSERT_EQ(dest.fields.Count(), 1u);
    EXPECT_EQ(dest.fields[0][3], 7);
    EXPECT_EQ(source.fields.Count(), 0u);
    dest.MoveFrom(dest);
    EXPECT_EQ(dest.fields.Count(), 1u) << "a move onto itself keeps the fields";
}

TEST(RenderObjects, FloatsPerVertexFollowTheFormat)
{
    Zarn::RenderObjectA<Zarn::StdDef> object;
    object.vertex_format = 1;
    // Format 1 has three floats of position and three of normal. One texture coordinate pair makes
    // 8, and the two further format bits of 7 add seven more, 15 in all.
    EXPECT_EQ(object.FloatsPerVertex(), 6u);
    object.textured = 1;
    EXPECT_EQ(object.FloatsPerVertex(), 8u);
    object.vertex_format = 7;
    EXPECT_EQ(object.FloatsPerVertex(), 15u);
}

} // namespace
