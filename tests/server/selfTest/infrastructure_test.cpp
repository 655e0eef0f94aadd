// The infrastructure self-tests: the loopback round trips, the hexadecimal codec's check with the
// real decoder and with faulty ones, and the serialisation round trip of the wire records at the
// edges the self-test draws, with and without the export-size flag.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"
#include "include/string/conversion.h"
#include "server/selfTest/infrastructure.h"
#include "server/selfTest/verifySerialization.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/worldValues.h"
#include "tests/server/selfTest/selfTestWorld.h"

namespace {

TEST(ServerClientSelfTest, TenLoopbackRoundTripsOfHello)
{
    ::Test::ServerClient test;
    std::uint32_t seed = 1;
    testing::internal::CaptureStdout();
    test.Run(seed);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" starting test iteration 0/10\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" starting test iteration 9/10\n"), std::string::npos) << out;
    // The count starts at 0, so the tenth iteration prints 9/10; a line with 10/10 would mean that
    // an eleventh one ran.
    EXPECT_EQ(out.find("10/10"), std::string::npos);
}

// ---- Bin2Str ----

void UpperCaseOnly(unsigned char* out, std::size_t n, const char* text, std::size_t length)
{
    std::string upper(text, length);
    // The encoder writes lower-case letters, so this fault turns the digits "a2" into "02" before
    // the real decoder sees them. Text made of decimal digits alone passes unchanged, which is why
    // the checked bytes need letters.
    for (char& c : upper)
        if (c >= 'a' && c <= 'f')
            c = '0'; // a lower-case digit is not understood
    Str2Bin(out, n, upper.c_str(), upper.size());
}

void DropsLeadingZeros(unsigned char* out, std::size_t n, const char* text, std::size_t length)
{
    std::string digits(text, length);
    // For "0000a2a3..." the text now starts at "a2a3", and the resize below puts the four lost
    // zeros at the end, so every byte moves two places forward. Text of zeros only is erased
    // completely and refilled with zeros, so it would hide this fault.
    digits.erase(0, digits.find_first_not_of('0'));
    digits.resize(2 * n, '0'); // what is left is taken from the front
    Str2Bin(out, n, digits.c_str(), digits.size());
}

TEST(Bin2StrSelfTest, ZeroBytesAreSixtyFourZeroDigitsAndPass)
{
    // All-zero input shows that each byte keeps both of its digits; a codec that shortened numbers
    // would give fewer than 64 characters.
    const unsigned char zeros[32] = {};
    EXPECT_EQ(std::string(Bin2Str<32>(zeros).c_str()), std::string(64, '0'));
    ::Test::Bin2Str::Check(zeros);
}

TEST(Bin2StrSelfTest, RandomTokensRoundTrip)
{
    ::Test::Bin2Str test;
    std::uint32_t seed = 0;
    test.Run(seed);
}

TEST(Bin2StrSelfTest, AFaultyDecoderFailsTheCheck)
{
    // In this style the child process runs the test program afresh up to the death statement,
    // instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsigned char bytes[32] = {};
    // Bytes 0 and 1 are zero and the rest run from 0xa2 to 0xbf, so the text begins with
    // "0000a2a3" and both faulty decoders must change it.
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(i < 2 ? 0 : 0xa0 + i); // leading zeros and letters
    const struct {
        const char* name;
        ::Test::Bin2Str::Decoder decode;
    } faults[] = {{"upper case only", &UpperCaseOnly}, {"drops leading zeros", &DropsLeadingZeros}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        // Only the original value is pinned down, as the two faults decode to different bytes. The
        // parentheses are escaped because the expected text is a regular expression.
        EXPECT_DEATH(::Test::Bin2Str::Check(bytes, fault.decode),
                     "original == decoded \\(with original.ToFullString\\(\\)='0000a2a3.*' and "
                     "decoded.ToFullString\\(\\)='.*'\\) evaluates to false");
    }
}

// ---- Serialization ----

class SerializationSelfTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SelfTestSupport::EnsureStartup();
    }
    // The data version is global state that the tests below overwrite; saving it here and
    // restoring it in TearDown keeps them independent of their order.
    void SetUp() override { savedVersion = Objects::GetWorldValues().fileDataVersion; }
    void TearDown() override { Objects::GetWorldValues().fileDataVersion = savedVersion; }
    std::uint32_t savedVersion = 0;
};

TEST_F(SerializationSelfTest, RunsOnTheCurrentDataVersion)
{
    Objects::GetWorldValues().fileDataVersion = 1042; // as while an old file is read
    ::Test::Serialization test;
    std::uint32_t seed = 20261216;
    test.Run(seed);
    // The run has to replace the 1042 set above by itself, and the current version stays in place
    // after it returns.
    EXPECT_EQ(Objects::GetWorldValues().fileDataVersion, 1045u);
}

TEST_F(SerializationSelfTest, CellAddressesAtAndPastTheGridEdgesRoundTrip)
{
    const Grid::LCellIdI cells[] = {Grid::LCellIdI::Invalid, {10892, 16}, {10892, -16}, {0, -16}, {10891, 15}};
    for (const Grid::LCellIdI& c : cells)
        for (const bool exportSize : {false, true}) {
            Protocol::VerifySerialization(Protocol::LCellIdI(c), exportSize);
            Protocol::VerifySerialization(Protocol::PositiveResourceVector(), exportSize);
        }
}

TEST_F(SerializationSelfTest, DrawnMarkersCoverAllKindsAndMarkersWithoutLocation)
{
    // The records are drawn and verified here without Run, so the test sets the current data
    // version itself.
    Objects::GetWorldValues().fileDataVersion = 1045;
    std::set<std::int32_t> kinds;
    int withoutLocation = 0;
    std::uint32_t seed = 7;
    // The fixed seed makes the 400 draws repeatable, so the checks after the loop, that all four
    // kinds and a missing location turned up, cannot fail by chance.
    for (int i = 0; i < 400; ++i) {
        const Objects::Marker marker = ::Test::Serialization::RandomMarker(seed);
        kinds.insert(marker.kind);
        withoutLocation += marker.location.stackID == Grid::LCellIdI::Invalid.stackID ? 1 : 0;
        // Rounds are whole multiples of 16384, from 0 up to 7 * 16384 = 114688.
        EXPECT_EQ(marker.round.round % 16384u, 0u);
        EXPECT_LT(marker.round.round, 8u * 16384u);
        if (!Objects::Marker::RefersToEntity(marker.kind)) {
            EXPECT_EQ(marker.referenceType[0], 0);
            EXPECT_EQ(marker.referenceType[1], 0);
        }
        Protocol::VerifySerialization(marker, false);
        Protocol::VerifySerialization(marker, true);
    }
    EXPECT_EQ(kinds, (std::set<std::int32_t>{0, 1, 2, 3}));
    EXPECT_GT(withoutLocation, 0);
}

/// A record of a few bytes whose exported form carries its count first, as variable records do.
/// countsPrefix false: it forgets the prefix in its size.
struct Counted : SerializableObject {
    std::string bytes = "abc";
    bool countsPrefix = true;
    // The result must equal the number of bytes Serialize writes for the same flag. "abc" takes 3
    // bytes plain and 4 with its one-byte count; with countsPrefix false this still says 3.
    serial_size_t GetSerialSize(bool exportSize) const override
    {
        const auto n = static_cast<serial_size_t>(bytes.size());
        return n + (exportSize && countsPrefix ? SerialSizeCodeLength(n) : 0);
    }
    bool Serialize(IWriteStream& out, bool exportSize) const override
    {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        return (!exportSize || out.WriteSize(n)) && out.Write(bytes.data(), n);
    }
    bool Deserialize(IReadStream& in, serial_size_t embeddedSize) override
    {
        // The length comes either from the caller or, when embeddedSize is the marker
        // sizeInStream, from the count at the front of the stream, which then replaces the marker
        // in n.
        std::uint32_t n = embeddedSize;
        if (embeddedSize == sizeInStream && !in.ReadSize(n))
            return false;
        // The count is compared with what is left before the string is sized, so a wrong count
        // cannot cause a huge allocation.
        if (n > in.GetRemaining())
            return false;
        bytes.assign(n, '\0');
        return n == 0 || in.Read(bytes.data(), n);
    }
    bool operator==(const Counted& o) const { return bytes == o.bytes; }
};

TEST_F(SerializationSelfTest, TheExportSizeFlagCountsAndWritesTheSizePrefix)
{
    Counted record;
    record.bytes = std::string(70, 'x'); // a two-byte size code
    Protocol::VerifySerialization(record, false);
    Protocol::VerifySerialization(record, true);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Counted forgetful;
    forgetful.countsPrefix = false;
    // The plain form passes because 3 bytes are counted and 3 written, so the failure below can
    // come only from the uncounted prefix.
    Protocol::VerifySerialization(forgetful, false); // a top-level payload has no prefix
    EXPECT_DEATH(Protocol::VerifySerialization(forgetful, true),
                 "\\(actualSize\\)==\\(expectedSize\\) \\(with actualSize='4' and expectedSize='3'\\) evaluates "
                 "to false");
}

} // namespace
