// obj_types_test.cpp - pooled vertices (tolerant equality, golden hashes, pools that keep
// duplicates), the export of a pool into a dense array, the face list, the statement parsers and
// the log.
#include "include/geometry/converter/obj_types.h"

#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "include/geometry/converter/obj_converter.h"

namespace {

using Converter::ObjVertexN;
using Converter::ObjVertexNT;
using Converter::PoolVertex;
using Converter::VertexHash;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(PooledVertex, PositionsCloserThanTheToleranceAreEqual)
{
    const ObjVertexNT a{0, 0, 0, 0, 0, 1, 0.5f, 0.5f};
    ObjVertexNT near = a;
    near.x = 1e-8f;
    ObjVertexNT far = a;
    far.x = 1e-6f;
    EXPECT_TRUE(a == near);
    EXPECT_FALSE(a == far);

    // Each part is tested on its own: small differences in all three do not add up.
    ObjVertexNT spread = a;
    spread.x = 1e-7f; // position part 1e-14 < 2^-46
    spread.nx = 1e-7f;
    spread.u = 0.5f + 6e-8f; // one step of 0.5
    EXPECT_TRUE(a == spread);
    ObjVertexNT texFar = a;
    texFar.v = 0.5f + 1e-3f;
    EXPECT_FALSE(a == texFar);

    const ObjVertexN n{0, 0, 0, 0, 1, 0};
    ObjVertexN nNear = n;
    nNear.ny = 1.0f; // same
    nNear.z = 1e-8f;
    EXPECT_TRUE(n == nNear);
    nNear.nz = 1e-6f;
    EXPECT_FALSE(n == nNear);

    EXPECT_FALSE((PoolVertex{nan, 0, 0} == PoolVertex{nan, 0, 0})) << "NaN never matches";
}

TEST(PooledVertex, HashGoldenValues)
{
    // Each float times 2^23 (in float), fmod 2^63, truncated; summed by Horner's rule with 17.
    EXPECT_EQ(VertexHash(PoolVertex{1, 0, 0}), 0x90800000ull); // 2^23 * 289
    EXPECT_EQ(VertexHash(ObjVertexN{1, 2, 3, 0, 0, 1}), 0xc3833800000ull);
    EXPECT_EQ(VertexHash(ObjVertexNT{-1, 0.5f, 1e-3f, 0, 1, 0, 0.25f, 0.75f}), 0xfff4217d80a08604ull);
    // NaN quantises to 2^63, which 17^k keeps.
    EXPECT_EQ(VertexHash(ObjVertexN{nan, 0, 0, 0, 0, 1}), 0x8000000000800000ull);
    EXPECT_EQ(Converter::QuantiseForHash(nan), 1ull << 63);
    EXPECT_EQ(Converter::QuantiseForHash(std::numeric_limits<float>::infinity()), 1ull << 63);
    // A large value is a multiple of 2^63 and quantises to 0; one below 2^40 keeps its bits.
    EXPECT_EQ(VertexHash(PoolVertex{1e30f, 0, 0}), 0ull);
    EXPECT_EQ(VertexHash(PoolVertex{2e18f, 0, 0}), 0x3000000000000000ull);
    // At 2^63 after scaling the remainder starts; the largest floats below it keep their bits.
    EXPECT_EQ(Converter::QuantiseForHash(0x1p40f), 0ull);
    EXPECT_EQ(Converter::QuantiseForHash(-0x1p40f), 0ull);
    EXPECT_EQ(Converter::QuantiseForHash(0x1p40f - 0x1p16f), 0x7FFFFF8000000000ull);
    EXPECT_EQ(Converter::QuantiseForHash(-0x1p40f + 0x1p16f), 0x8000008000000000ull);
}

TEST(PooledVertex, PoolMergesEqualVerticesAndKeepsThoseThatHashApart)
{
    Converter::VertexHashTable<PoolVertex> pool;
    const PoolVertex a{1.1e-7f, 0, 0};  // 1.1e-7 * 2^23 = 0.92: quantised to 0
    const PoolVertex b{1e-9f, 0, 0};    // also 0, and equal: merged
    const PoolVertex c{1.2e-7f, 0, 0};  // 1.007: quantised to 1; equal to a (1e-8 apart)
    EXPECT_TRUE(pool.SetNew(a, 0));
    EXPECT_FALSE(pool.SetNew(b, 1)) << "same hash and equal: one entry";
    ASSERT_TRUE(c == a);
    ASSERT_NE(VertexHash(c), VertexHash(a));
    EXPECT_TRUE(pool.SetNew(c, 1)) << "equal but hashed apart: the pool keeps the duplicate";
    EXPECT_EQ(pool.Count(), 2u);
    EXPECT_FALSE(pool.SetNew(PoolVertex{1.2e-7f, 1e-9f, 0}, 2));
}

/// The reader's pool gives every vertex the index of the first entered equal one of its hash,
/// whatever the table's size when it is entered, and an emptied pool serves as a fresh one.
TEST(PooledVertex, ReaderPoolMergesWithTheFirstEnteredWhateverItsCapacity)
{
    // a and b hash alike (every coordinate is quantised to 0 or to the same y) but lie 2e-7
    // apart; c lies within 2^-23 of both, so it could merge with either.
    const PoolVertex a{-1e-7f, 3.75f, 0}, b{1e-7f, 3.75f, 0}, c{0, 3.75f, 0};
    ASSERT_FALSE(a == b);
    ASSERT_TRUE(c == a && c == b);
    ASSERT_EQ(VertexHash(a), VertexHash(b));
    ASSERT_EQ(VertexHash(c), VertexHash(a));
    // Fillers hash elsewhere and make the table grow between the candidates and c.
    std::vector<PoolVertex> sequence{a, b};
    for (int i = 0; i < 40; ++i)
        sequence.push_back(PoolVertex{float(i), 1, 1});
    sequence.push_back(c);
    sequence.push_back(b);
    const std::vector<std::uint32_t> expected = [&] {
        std::vector<std::uint32_t> e{0, 1};
        for (std::uint32_t i = 0; i < 40; ++i)
            e.push_back(2 + i);
        e.push_back(0); // c: a was entered first
        e.push_back(1);
        return e;
    }();
    Converter::VertexPool<PoolVertex> reused;
    for (const PoolVertex& v : {PoolVertex{7, 7, 7}, a, PoolVertex{8, 8, 8}, c, b}) // left behind by Clear
        reused.Enter(v);
    reused.Rehash(1024);
    reused.Clear();
    for (const std::uint64_t capacity : {0ull, 16ull, 64ull, 128ull, 4096ull, ~0ull}) {
        Converter::VertexPool<PoolVertex> fresh;
        Converter::VertexPool<PoolVertex>& pool = capacity == ~0ull ? reused : fresh;
        if (capacity != ~0ull)
            pool.Rehash(capacity);
        std::vector<std::uint32_t> got;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            if (i == 2 && capacity == 16)
                pool.Rehash(32); // growth right after the candidates
            bool created = false;
            got.push_back(pool.Enter(sequence[i], &created));
            EXPECT_EQ(created, i < 42) << "capacity " << capacity << " at " << i;
        }
        EXPECT_EQ(got, expected) << "capacity " << capacity;
        ASSERT_EQ(pool.Count(), 42u);
        EXPECT_EQ(pool.Vertices()[1].x, b.x) << "vertices lie in index order";
        EXPECT_EQ(pool.Vertices()[41].x, 39.0f);
        EXPECT_GE(pool.Capacity(), 2 * pool.Count()) << "the load stays at most one half";
    }
}

TEST(PooledVertex, ToArrayPlacesEachVertexAtItsIndex)
{
    for (unsigned n : {0u, 1u, 100u}) {
        Converter::VertexHashTable<ObjVertexNT> pool;
        for (unsigned i = 0; i < n; ++i) {
            const ObjVertexNT v{float(i), float(i % 7), 0, 0, 0, 1, 0, float(i) * 0.5f};
            ASSERT_TRUE(pool.SetNew(v, i));
        }
        Array<ObjVertexNT, Strategy::Primitive> out(3); // old content is not kept
        Converter::ToArray(pool, out);
        ASSERT_EQ(out.Count(), n);
        for (unsigned i = 0; i < n; ++i) {
            ASSERT_EQ(out[i].x, float(i)) << "n " << n << " at " << i;
            ASSERT_EQ(out[i].v, float(i) * 0.5f);
        }
    }
    Converter::VertexHashTable<PoolVertex> one;
    one.SetNew(PoolVertex{4, 5, 6}, 0);
    Array<PoolVertex, Strategy::Primitive> out;
    Converter::ToArray(one, out);
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(out[0].z, 6.0f);
    Converter::VertexHashTable<ObjVertexN> normals;
    normals.SetNew(ObjVertexN{1, 1, 1, 0, 1, 0}, 1);
    normals.SetNew(ObjVertexN{2, 2, 2, 0, 1, 0}, 0);
    Array<ObjVertexN, Strategy::Primitive> nOut;
    Converter::ToArray(normals, nOut);
    ASSERT_EQ(nOut.Count(), 2u);
    EXPECT_EQ(nOut[0].x, 2.0f);
    EXPECT_EQ(nOut[1].x, 1.0f);
}

// ---------------------------------------------------------------- statement parsers

struct FloatsCase {
    const char* text;
    float expected[3];
};

TEST(PooledVertex, SetPointersStoresThemInOrder)
{
    int a = 1, b = 2;
    Array<int*, Strategy::Primitive> array(5);
    Converter::SetPointers(array, &a);
    ASSERT_EQ(array.Count(), 1u);
    EXPECT_EQ(array[0], &a);
    Converter::SetPointers(array, &b, &a);
    ASSERT_EQ(array.Count(), 2u);
    EXPECT_EQ(array[0], &b);
    EXPECT_EQ(array[1], &a);
}

/// A face whose every field follows from k, so a record read back shows where it was written.
Converter::TObjFace NumberedFace(std::uint32_t k)
{
    Converter::TObjFace face;
    for (unsigned c = 0; c < 4; ++c) {
        face.v[c] = 4 * k + c;
        face.n[c] = 4 * k + c + 1;
        face.t[c] = 4 * k + c + 2;
    }
    face.smoothing = k;
    return face;
}

bool IsNumbered(const Converter::TObjFace& face, std::uint32_t k)
{
    const Converter::TObjFace expected = NumberedFace(k); // field by field: the padding is nobody's
    return std::memcmp(face.v, expected.v, sizeof face.v) == 0 && std::memcmp(face.n, expected.n, sizeof face.n) == 0 &&
           std::memcmp(face.t, expected.t, sizeof face.t) == 0 && face.smoothing == expected.smoothing &&
           face.material == expected.material;
}

// Invariant 6: the records keep their order across the heap head and the mapped blocks, by index
// and by cursor (reading and writing), at the counts where the list changes its storage.
TEST(FaceList, RecordsKeepTheirOrderAcrossTheHeadAndTheBlocks)
{
    using List = Converter::ObjFaceList;
    const std::uint64_t counts[] = {0, 1, List::headFaces - 1, List::headFaces, List::headFaces + 1,
                                    List::headFaces + List::blockFaces, List::headFaces + 2 * List::blockFaces + 3};
    for (const std::uint64_t count : counts) {
        List list;
        for (std::uint64_t k = 0; k < count; ++k)
            list.Append(NumberedFace(static_cast<std::uint32_t>(k)));
        ASSERT_EQ(list.Count(), count);
        EXPECT_EQ(list.IsEmpty(), count == 0);
        EXPECT_EQ(list.IsNotEmpty(), count != 0);
        for (std::uint64_t k = 0; k < count; ++k)
            ASSERT_TRUE(IsNumbered(list[k], static_cast<std::uint32_t>(k))) << count << " " << k;
        std::uint64_t k = 0;
        for (Converter::TObjFace& face : list) { // written through the cursor, read back by index
            ASSERT_TRUE(IsNumbered(face, static_cast<std::uint32_t>(k))) << count << " " << k;
            face.smoothing = static_cast<std::uint32_t>(count + k);
            ++k;
        }
        EXPECT_EQ(k, count);
        const List& read = list;
        k = 0;
        for (const Converter::TObjFace& face : read)
            ASSERT_EQ(face.smoothing, count + k++) << count;
        EXPECT_EQ(k, count);
        list.ReleaseStorage();
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_TRUE(list.begin() == list.end());
        list.Append(NumberedFace(7)); // usable again after the release
        ASSERT_EQ(list.Count(), 1u);
        EXPECT_TRUE(IsNumbered(list[0], 7));
    }
}

TEST(StatementParsers, ParseFloats3And2)
{
    const FloatsCase cases3[] = {
        {"1 2", {1, 2, 0}},          {"1 2 3 4", {1, 2, 3}},       {"1  2", {1, 2, 0}},
        {"   4 5 6", {4, 5, 6}},     {"", {0, 0, 0}},              {"x 2 3", {0, 2, 3}},
        {"1e2 -0.5 +3", {100, -0.5f, 3}}, {"1 2 3 ", {1, 2, 3}},   {"1\t2 3", {1, 2, 3}},
        {"\t 1 \t2\t\t3", {1, 2, 3}},
        // A NaN or an infinity is malformed like any other bad number.
        {"1,5 2 inf", {0, 2, 0}},   {"nan 1 -inf", {0, 1, 0}},   {"1e39 -1e39 NaN", {0, 0, 0}},
    };
    for (const FloatsCase& c : cases3) {
        Converter::Buffer128<Math::TVec3<float>> buffer;
        Converter::ParseFloats3(buffer, c.text, c.text + std::strlen(c.text));
        ASSERT_EQ(buffer.Count(), 1u) << c.text;
        EXPECT_EQ(buffer[0].x, c.expected[0]) << c.text;
        EXPECT_EQ(buffer[0].y, c.expected[1]) << c.text;
        EXPECT_EQ(buffer[0].z, c.expected[2]) << c.text;
    }
    const FloatsCase cases2[] = {{"0.5", {0.5f, 0}}, {"0.25 0.75 1", {0.25f, 0.75f}}, {"  ", {0, 0}}, {" 1  ", {1, 0}}};
    for (const FloatsCase& c : cases2) {
        Converter::Buffer128<Math::TVec2<float>> buffer;
        Converter::ParseFloats2(buffer, c.text, c.text + std::strlen(c.text));
        ASSERT_EQ(buffer.Count(), 1u) << c.text;
        EXPECT_EQ(buffer[0].x, c.expected[0]) << c.text;
        EXPECT_EQ(buffer[0].y, c.expected[1]) << c.text;
    }
}

TEST(StatementParsers, ParseFloatsReadsOnlyItsRange)
{
    const char text[] = "1 2 3";
    Converter::Buffer128<Math::TVec3<float>> buffer;
    Converter::ParseFloats3(buffer, text, text + 3); // "1 2"
    EXPECT_EQ(buffer[0].y, 2.0f);
    EXPECT_EQ(buffer[0].z, 0.0f);
}

struct CornerCase {
    const char* text;
    int v, t, n;                 ///< expected references
    std::uint32_t brokenV, brokenT, brokenN; ///< expected counters
};

TEST(StatementParsers, ParseFaceCornerWithThreeRecordsOfEachKind)
{
    const CornerCase cases[] = {
        {"1", 1, 0, 0, 0, 0, 0},        {"1/2", 1, 2, 0, 0, 0, 0},      {"1//3", 1, 0, 3, 0, 0, 0},
        {"1/2/3", 1, 2, 3, 0, 0, 0},    {"x/y", 0, 0, 0, 0, 0, 0},      {"4", 0, 0, 0, 1, 0, 0},
        {"-3", -3, 0, 0, 0, 0, 0},      {"-4", 0, 0, 0, 1, 0, 0},       {"3/3/3", 3, 3, 3, 0, 0, 0},
        {"1/4/-4", 1, 0, 0, 0, 1, 1},   {"", 0, 0, 0, 0, 0, 0},         {"/", 0, 0, 0, 0, 0, 0},
        {"1/2/3/4", 1, 2, 3, 0, 0, 0},  {"-2147483648", 0, 0, 0, 1, 0, 0}, {"99999999999", 0, 0, 0, 0, 0, 0},
        {"0x2/+1", 2, 1, 0, 0, 0, 0},   {"1 /2", 0, 2, 0, 0, 0, 0},
    };
    for (const CornerCase& c : cases) {
        Converter::ObjConverter converter;
        for (int i = 0; i < 3; ++i) {
            converter.positions.Append(Math::TVec3<float>{0, 0, 0});
            converter.normals.Append(Math::TVec3<float>{0, 0, 1});
            converter.texcoords.Append(Math::TVec2<float>{0, 0});
        }
        int v = 7, n = 7, t = 7;
        converter.ParseFaceCorner(c.text, c.text + std::strlen(c.text), v, n, t);
        EXPECT_EQ(v, c.v) << c.text;
        EXPECT_EQ(t, c.t) << c.text;
        EXPECT_EQ(n, c.n) << c.text;
        EXPECT_EQ(converter.broken_vertex_links, c.brokenV) << c.text;
        EXPECT_EQ(converter.broken_texcoord_links, c.brokenT) << c.text;
        EXPECT_EQ(converter.broken_normal_links, c.brokenN) << c.text;
    }
}

TEST(StatementParsers, BrokenLinksAccumulateOverCorners)
{
    Converter::ObjConverter converter; // no records at all: every reference is broken
    int v, n, t;
    for (const char* corner : {"1/1/1", "2", "-1//1"})
        converter.ParseFaceCorner(corner, corner + std::strlen(corner), v, n, t);
    EXPECT_EQ(converter.broken_vertex_links, 3u);
    EXPECT_EQ(converter.broken_texcoord_links, 1u);
    EXPECT_EQ(converter.broken_normal_links, 2u);
}

// ---------------------------------------------------------------- converter object and log

TEST(ObjConverterObject, StartsEmptyWithTheDefaults)
{
    Converter::ObjConverter converter;
    EXPECT_TRUE(converter.last_error.IsEmpty());
    EXPECT_TRUE(converter.relocate);
    EXPECT_EQ(converter.callback, &converter.default_callback);
    EXPECT_EQ(converter.positions.Count(), 0u);
    EXPECT_EQ(converter.positions.Capacity(), 128u);
    EXPECT_EQ(converter.smoothing_map.Capacity(), 4u);
    EXPECT_EQ(converter.textures.Capacity(), 4u);
    EXPECT_EQ(converter.groups.Capacity(), 2u);
    EXPECT_EQ(converter.log, nullptr);
    EXPECT_EQ(&Converter::ObjConverter::Instance(), &Converter::ObjConverter::Instance());
}

TEST(ObjConverterObject, OwnedListsDeleteTheirElementsAndShrink)
{
    Converter::OwnedList<Converter::ObjMaterial> list;
    for (int i = 0; i < 9; ++i)
        list.Append(new Converter::ObjMaterial)->sections.Append(new Converter::ObjMaterialSection);
    EXPECT_EQ(list.Count(), 9u);
    EXPECT_GE(list.Capacity(), 10u);
    list.Clear(); // the leak check of the sanitizer build sees what is not deleted
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Capacity(), 2u);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ObjConverterObject, LogWritesOnlyWhenALogIsSet)
{
    const std::string path = ::testing::TempDir() + "obj_log_" + std::to_string(::getpid()) + ".log";
    std::remove(path.c_str());
    Converter::ObjConverter converter;
    converter.Log("not written"); // no log: nothing happens
    {
        LogFile log(StringW(StringA(path.c_str())), true, false);
        converter.log = &log;
        converter.Log("Extracted 2 materials");
        converter.log = nullptr;
        converter.Log("dropped");
    }
    EXPECT_EQ(ReadAll(path), "OBJ: \nExtracted 2 materials\n\n");
    std::remove(path.c_str());
}

TEST(ObjConverterObject, BoxTextListsMinimaThenMaxima)
{
    const float box[6] = {-1, 3, 0.5f, 2, 0, 0};
    EXPECT_STREQ(Converter::BoxText(box).c_str(),
                 ("(" + std::string(StringA::FromFloat(-1).c_str()) + ", " + StringA::FromFloat(0.5f).c_str() + ", " +
                  StringA::FromFloat(0).c_str() + ") - (" + StringA::FromFloat(3).c_str() + ", " +
                  StringA::FromFloat(2).c_str() + ", " + StringA::FromFloat(0).c_str() + ")")
                     .c_str());
}

} // namespace
