// Entity ids and access tokens: hash vectors, short text, generation from the kernel source.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "include/container/hashtable.h"
#include "platform/random.h"
#include "shared/uniqueID/uniqueID.h"

namespace {

TUniqueID IdOf(std::initializer_list<unsigned char> head, unsigned char rest = 0)
{
    TUniqueID id;
    // Filling before the head is written lets a short list describe a whole id: IdOf({0x3f}, 0xAB)
    // is 3f followed by fifteen AB. The head must hold at most 16 bytes.
    std::memset(id.bytes, rest, sizeof id.bytes);
    std::size_t i = 0;
    for (unsigned char b : head)
        id.bytes[i++] = b;
    return id;
}

// Vectors computed apart from the code: bytes taken as signed values, so 0xFF adds 2^64 - 1.
TEST(UniqueIdHash, KnownVectors)
{
    struct Case {
        const char* what;
        TUniqueID id;
        std::uint64_t hash;
    };
    TUniqueID counting;
    for (int i = 0; i < 16; ++i)
        counting.bytes[i] = static_cast<unsigned char>(i);
    // The 0x7F and 0x80 rows lie on either side of the sign boundary: 0x7F counts as 127, 0x80 as
    // -128. Reading bytes as unsigned would change the hash of ids with bytes from 0x80 up.
    const Case cases[] = {
        {"all zero", IdOf({}), 0},
        {"0xFF first (sign-extended)", IdOf({0xFF}), 0x075be30fd08d8b44ull},
        {"0x80 first (sign-extended)", IdOf({0x80}), 0x0f2738e6fe5a08a3ull},
        {"0x7F first", IdOf({0x7F}), 0x4ce74b3507025fa9ull},
        {"0 to 15", counting, 0xe12389fbf5d14626ull},
        {"3f 2a 9c 01 then 0xAB", IdOf({0x3f, 0x2a, 0x9c, 0x01}, 0xAB), 0xab07063550f8fc17ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.id.Hash(), c.hash) << c.what;
}

TEST(UniqueIdHash, CryptographicIdVectorsAndStringHashAgree)
{
    CryptographicID zero;
    EXPECT_EQ(zero.Hash(), 0u);
    CryptographicID lastFF;
    lastFF.bytes[31] = 0xFF;
    EXPECT_EQ(lastFF.Hash(), 0x9c1b8000124a2494ull);
    CryptographicID counting;
    for (int i = 0; i < 32; ++i)
        counting.bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(counting.Hash(), 0x5f802634ad4940e2ull);
    // The same hash as the 8-bit string hash over the same bytes.
    const TUniqueID id = IdOf({0xC3, 0x00, 0x9F, 0x41}, 0xEE);
    // The length is passed because the second byte is 0, where a zero-terminated string would end
    // after one byte.
    EXPECT_EQ(id.Hash(), StringA(reinterpret_cast<const char*>(id.bytes), 16).GetHash());
}

// Two digits stand for each byte, leading zeros kept, so 0x01 gives "01". Ids that differ only
// after the fourth byte read the same, so the text cannot serve as a key.
TEST(UniqueIdText, FirstFourBytesAsLowerCaseHex)
{
    EXPECT_EQ(std::string(IdOf({0x3F, 0x2A, 0x9C, 0x01}).ToString().c_str()), "3f2a9c01");
    EXPECT_EQ(std::string(IdOf({0x3F, 0x2A, 0x9C, 0x01}, 0x77).ToString().c_str()), "3f2a9c01");
    EXPECT_EQ(std::string(IdOf({0xAB, 0xCD, 0xEF, 0x00}).ToString().c_str()), "abcdef00");
    EXPECT_EQ(IdOf({}).ToString().Length(), 8u);
}

// Changing one byte at each index catches a comparison that stops short of the end.
TEST(UniqueIdEquality, AnyByteCounts)
{
    for (std::size_t i = 0; i < 16; ++i) {
        TUniqueID a = IdOf({}, 0x11), b = a;
        EXPECT_TRUE(a == b);
        b.bytes[i] ^= 0x01;
        EXPECT_FALSE(a == b) << "byte " << i;
    }
    for (std::size_t i = 0; i < 32; ++i) {
        CryptographicID a, b;
        EXPECT_TRUE(a == b);
        b.bytes[i] = 0x80;
        EXPECT_FALSE(a == b) << "byte " << i;
        EXPECT_NE(a.Hash(), b.Hash()) << "byte " << i;
    }
}

// The high half of byte 7 is fixed to 4 and the top two bits of byte 8 to 10. That leaves 122 of
// 128 bits, so a repeat among 200 ids would point to a broken generator.
TEST(UniqueIdGenerate, RandomWithVersionFourLayout)
{
    std::set<std::string> seen;
    for (int n = 0; n < 200; ++n) {
        TUniqueID id;
        TUniqueID::Generate(id);
        EXPECT_EQ(id.bytes[7] & 0xF0, 0x40);
        EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
        // The explicit length keeps the bytes that follow a zero byte.
        seen.insert(std::string(reinterpret_cast<const char*>(id.bytes), 16));
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UniqueIdGenerate, TwoCryptographicIdsDiffer)
{
    CryptographicID a, b;
    CryptographicID::Generate(a);
    CryptographicID::Generate(b);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == CryptographicID{}); // 32 zero bytes from a working source: never in practice
}

// Query tells by its return value whether the key is present and writes the value found into v.
TEST(UniqueIdKeys, KeyHashTablesByTheirOwnHash)
{
    GenericHashTable<TUniqueID, int, TUniqueID> table;
    TUniqueID a = IdOf({1}), b = IdOf({2});
    table.Set(a, 1);
    table.Set(b, 2);
    int v = 0;
    EXPECT_TRUE(table.Query(b, v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(table.Query(IdOf({3}), v));
}

// ---- the kernel source failing ----

ssize_t Refuse(void*, std::size_t, unsigned int)
{
    // ENOSYS is a lasting refusal, unlike EINTR, so FillRandom must give up instead of retrying.
    errno = ENOSYS;
    return -1;
}

// Fills one byte per call after an interruption: the caller must loop.
ssize_t OneByteAfterInterrupt(void* buffer, std::size_t, unsigned int)
{
    // Calls alternate between an interruption and a single byte, so filling five bytes takes ten
    // calls.
    static int calls = 0;
    if (calls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    *static_cast<unsigned char*>(buffer) = 0x5A;
    return 1;
}

ssize_t FillsNothing(void*, std::size_t, unsigned int)
{
    return 0;
}

// FillRandom must also move its write position on after each byte. The array starts as zeros, so
// writing again to the same place would leave bytes that are not 0x5A.
TEST(RandomSource, ShortFillsAndInterruptionsAreRetried)
{
    Platform::OverrideGetRandom(&OneByteAfterInterrupt);
    unsigned char bytes[5] = {};
    const bool ok = Platform::FillRandom(bytes, sizeof bytes);
    // Passing nullptr brings the real source back, which the last check of the next test relies
    // on.
    Platform::OverrideGetRandom(nullptr);
    EXPECT_TRUE(ok);
    for (unsigned char b : bytes)
        EXPECT_EQ(b, 0x5A);
}

TEST(RandomSource, KernelRefusalAndEmptyFillFail)
{
    unsigned char bytes[4];
    Platform::OverrideGetRandom(&Refuse);
    EXPECT_FALSE(Platform::FillRandom(bytes, sizeof bytes));
    Platform::OverrideGetRandom(&FillsNothing);
    EXPECT_FALSE(Platform::FillRandom(bytes, sizeof bytes)); // instead of looping for ever
    Platform::OverrideGetRandom(nullptr);
    EXPECT_TRUE(Platform::FillRandom(bytes, sizeof bytes));
}

using UniqueIdDeathTest = ::testing::Test;

TEST_F(UniqueIdDeathTest, NoRandomSourceIsFatal)
{
    // In this style the child runs the test binary afresh instead of continuing from a fork of the
    // running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The override is set inside the child process, so the parent keeps its working source and has
    // nothing to restore.
    EXPECT_DEATH(
        {
            Platform::OverrideGetRandom(&Refuse);
            CryptographicID id;
            CryptographicID::Generate(id);
        },
        "FillRandom.*evaluates to false");
    EXPECT_DEATH(
        {
            Platform::OverrideGetRandom(&Refuse);
            TUniqueID id;
            TUniqueID::Generate(id);
        },
        "FillRandom.*evaluates to false");
}

} // namespace
