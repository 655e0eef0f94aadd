// obj_round_trip_test.cpp - a read geometry written and read again: positions in world space,
// materials and ambient stay over two round trips, a colour texture with alpha decodes to the
// same pixels, and a bump map comes back in its own axes.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/include/geometry/converter/writer_fixture.h"

namespace {

using ObjTest::Geometry;
using ObjTest::Pixels;
using ObjTest::WriterFixture;

/// What a round trip must keep of a geometry.
struct Summary {
    // A set drops order and repeats, because the writer sorts the vertices and merges equal ones;
    // only which points occur is compared.
    std::set<std::array<float, 3>> positions; ///< world space, of every render vertex
    std::vector<std::string> names;           ///< materials in order
    std::vector<std::array<float, 13>> info;  ///< ambient, diffuse, specular RGBA and shininess
    std::vector<std::vector<unsigned char>> textures; ///< decoded face 0 of each first layer

    // Compares floats exactly, so the values in the tests must survive being printed as text and
    // parsed again without losing a bit.
    bool operator==(const Summary&) const = default;
};

// Flattens a geometry into plain values that can be compared after its own buffers are gone. A
// texture that fails to decode is reported through EXPECT_TRUE and the walk goes on.
Summary Summarise(const Geometry& geometry)
{
    Summary s;
    for (const auto& material : geometry.materials) {
        s.names.emplace_back(material.name.c_str());
        const auto& i = material.info;
        std::array<float, 13> values{};
        for (int c = 0; c < 4; ++c) {
            values[c] = i.ambient[c];
            values[4 + c] = i.diffuse[c];
            values[8 + c] = i.specular[c];
        }
        values[12] = i.shininess;
        s.info.push_back(values);
        // A material without a texture adds no entry, so an index into textures is not a material
        // index.
        if (i.layers.IsNotEmpty() && i.layers[0].texture && i.layers[0].texture->fields.IsNotEmpty()) {
            const auto& field = i.layers[0].texture->fields[0];
            RgbImage image;
            EXPECT_TRUE(TextureField::Decode(field.pointer(), field.Count(), image));
            s.textures.push_back(Pixels(image));
            // The channel count goes in as one extra last byte. It tells apart images whose bytes
            // agree but whose layout differs, and the cube test reads it with back().
            s.textures.back().push_back(image.channels);
        }
        for (const auto& ro : material.render_objects) {
            // The matrix keeps its translation in elements 12 to 14, and each local axis takes
            // four consecutive elements. The sums below run in double and are narrowed to float
            // only at the end.
            const double* w = ro.sub_geometry->world;
            const std::uint32_t stride = ro.FloatsPerVertex();
            for (std::uint64_t k = 0; k < ro.vertex_count; ++k) {
                const float* p = ro.vertices.pointer() + k * stride;
                std::array<float, 3> q;
                for (int a = 0; a < 3; ++a)
                    q[a] = static_cast<float>(w[a] * p[0] + w[4 + a] * p[1] + w[8 + a] * p[2] + w[12 + a]);
                s.positions.insert(q);
            }
        }
    }
    return s;
}

class ObjRoundTrip : public WriterFixture {
protected:
    /// Writes source into folder/model and reads it back into a new geometry.
    std::unique_ptr<Geometry> WriteAndRead(const Geometry& source, const std::string& folder)
    {
        // The folder must exist first, since Write fails when it cannot create its files. Write
        // gets the name without an extension and adds it, while Read needs the full name. Failures
        // use EXPECT because ASSERT cannot return from a function that has a result.
        std::filesystem::create_directories(dir / folder);
        EXPECT_TRUE(converter.Write(source, Wide(dir / folder / "model"))) << converter.last_error.c_str();
        auto read = std::make_unique<Geometry>();
        EXPECT_TRUE(converter.Read(*read, Wide(dir / folder / "model.obj"))) << converter.last_error.c_str();
        return read;
    }
};

TEST_F(ObjRoundTrip, CubeWithTwoMaterialsAndAnAlphaTexture)
{
    SaveBmp("colour.bmp", Image(4, 4, 3, 11));
    SavePng("alpha.png", Image(4, 4, 1, 200));
    Write("lib.mtl", "newmtl red\nKa 0.3 0.3 0.3\nKd 1 0.5 0\nKs 0.25 0.25 0.25\nNs 5\nmap_Kd colour.bmp\nmap_d alpha.png\n"
                     "newmtl blue\nKa 0.05 0.1 0.2\nKd 0 0 1\nNs 12\n");
    std::string cube = "mtllib lib.mtl\n";
    // The bits of i choose the corner: bit 0 gives x, bit 1 y and bit 2 z. For i = 5 the line is x
    // 2, y 1, z 0.5, which faces address as vertex 6.
    for (int i = 0; i < 8; ++i)
        cube += "v " + std::to_string(i & 1 ? 2 : 0) + " " + std::to_string(i & 2 ? 3 : 1) + " " +
                std::to_string(i & 4 ? 0.5 : -0.5) + "\n";
    // No usemtl follows "g lid", so its face stays blue and that material spans two groups, while
    // red lies in box alone.
    cube += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\ng box\nusemtl red\n"
            "f 1/1 3/2 4/3 2/4\nf 5/1 6/2 8/3 7/4\nf 1/1 2/2 6/3 5/4\nusemtl blue\n"
            "f 3 7 8 4\nf 1 5 7 3\ng lid\nf 2 4 8 6\n";
    ASSERT_TRUE(ReadText(cube));
    const Summary original = Summarise(geometry);
    // Faces that share a corner may each bring their own render vertex for it; the set folds them
    // back to the 8 corners.
    ASSERT_EQ(original.positions.size(), 8u);
    ASSERT_EQ(original.names, (std::vector<std::string>{"red", "blue"}));
    ASSERT_EQ(original.textures.size(), 1u);
    ASSERT_EQ(original.textures[0].back(), 4u) << "colour and alpha in one field";

    auto once = WriteAndRead(geometry, "out");
    EXPECT_EQ(Summarise(*once), original);
    // The single four-channel field is split again on writing, into one file for the alpha and one
    // for the colour.
    EXPECT_EQ(LinesStarting("out/model.mtl", "map_"), (std::vector<std::string>{"map_d coloural.alpha.bmp", "map_Kd coloural.bmp"}));
    EXPECT_EQ(LinesStarting("out/model.obj", "g "), (std::vector<std::string>{"g box", "g lid"}));
    // The second trip starts from the geometry just read but is compared with the first original.
    // The writer puts out ambient less 0.1, so a shift left undone by the reader would show here.
    auto twice = WriteAndRead(*once, "again");
    EXPECT_EQ(Summarise(*twice), original);
}

TEST_F(ObjRoundTrip, BumpMapComesBackInItsOwnAxes)
{
    const unsigned char values[] = {0, 1, 2, 10, 64, 126, 127, 128, 129, 130, 200, 250, 253, 254, 255, 128};
    RgbImage bump(4, 4, 3, ::Image::contentColor);
    // Each channel runs through all 16 values from a different start, so the channels differ
    // within a pixel: pixel 0 gets 0, 126 and 200.
    for (std::uint64_t p = 0; p < 16; ++p)
        for (unsigned c = 0; c < 3; ++c)
            bump.pixels[3 * p + c] = values[(p + 5 * c) % 16];
    SaveBmp("b.bmp", bump);
    Write("lib.mtl", "newmtl m\nbump b.bmp\n");
    ASSERT_TRUE(ReadText("mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nusemtl m\nf 1 2 3\n"));
    // The written map is again called b.bmp, so a folder of its own keeps it apart from the source
    // file.
    std::filesystem::create_directories(dir / "out");
    ASSERT_TRUE(converter.Write(geometry, Wide(dir / "out" / "model")));
    EXPECT_EQ(LinesStarting("out/model.mtl", "bump "), (std::vector<std::string>{"bump b.bmp"}));
    const RgbImage back = Load("out/b.bmp");
    ASSERT_EQ(back.ByteCount(), bump.ByteCount());
    for (std::uint64_t i = 0; i < bump.ByteCount(); ++i) {
        const int was = bump.pixels[i], is = back.pixels[i];
        // A byte of 128 must return unchanged, while others may move by one step: 64 passes as 63,
        // 64 or 65. Swapped channels would differ far more, as 0 against 126 in pixel 0.
        if (was == 128)
            EXPECT_EQ(is, 128) << "byte " << i;
        else
            EXPECT_LE(std::abs(is - was), 1) << "byte " << i << " was " << was;
    }
}

} // namespace
