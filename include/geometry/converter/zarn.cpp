// zarn.cpp - record moves and the transform update of the geometry model.
#include "include/geometry/converter/zarn.h"

#include <cstring>
#include <utility>

#include "include/geometry/converter/matrix.h"

namespace Zarn {

// Hands texture and material records from one owner to another and recomputes the world transforms
// of a node tree. Plain values are copied, while arrays change owner. A transform update first
// rebinds a top-level node's whole subtree and then multiplies downwards, so each parent's world
// is ready before its children read it.
void TTexture::MoveFrom(TTexture& source)
{
    short_name = source.short_name;
    hash = source.hash;
    if (&source != this)
        fields.Adopt(source.fields);
}

void MaterialInfo::MoveFrom(MaterialInfo& source)
{
    // Must come before the copies: memcpy with the same source and destination is undefined.
    if (&source == this)
        return;
    flags = source.flags;
    std::memcpy(ambient, source.ambient, sizeof ambient);
    std::memcpy(diffuse, source.diffuse, sizeof diffuse);
    std::memcpy(specular, source.specular, sizeof specular);
    std::memcpy(emission, source.emission, sizeof emission);
    shininess = source.shininess;
    second_factor = source.second_factor;
    std::swap(reserved[0], source.reserved[0]);
    std::swap(reserved[1], source.reserved[1]);
    layers.Adopt(source.layers);
}

std::uint32_t RenderObjectA<StdDef>::FloatsPerVertex() const
{
    // Format 5 with one texture set gives 3 + 3 + 0 + 4 + 2 = 12 floats.
    return 3 + 3 * (vertex_format & 1u) + 3 * ((vertex_format >> 1) & 1u) + 4 * ((vertex_format >> 2) & 1u) +
           2u * textured;
}

SubGeometryA<StdDef>::SubGeometryA()
{
    Math::SetIdentity(local);
    Math::SetIdentity(world);
}

void SubGeometryA<StdDef>::BindWorldRef()
{
    // world lies inside the node, so after a move the pointer still holds the old object's address
    // until this runs.
    world_ref = world;
    for (SubGeometryA& child : children)
        child.BindWorldRef();
}

void SubGeometryA<StdDef>::UpdateWorldMatrix(const double parentWorld[16])
{
    Math::MultiplyAffine(parentWorld, local, world);
    for (SubGeometryA& child : children)
        child.UpdateWorldMatrix(world);
}

GeometryA<StdDef>::GeometryA()
{
    Math::SetIdentity(root);
}

void GeometryA<StdDef>::UpdateWorldMatrices()
{
    Math::SetIdentity(root);
    for (SubGeometryA<StdDef>& node : sub_geometries) {
        node.BindWorldRef();
        Math::MultiplyAffine(root, node.local, node.world);
        for (SubGeometryA<StdDef>& child : node.children)
            child.UpdateWorldMatrix(node.world);
    }
}

} // namespace Zarn
