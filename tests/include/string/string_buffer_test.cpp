// Tests of StringBuffer: first block, doubling, appending texts, conversion to a string.
#include <gtest/gtest.h>

#include <string>

#include "include/string/string_buffer.h"
#include "support/strText.h"

namespace {
using TextTest::Str;
} // namespace

// A StringBuffer is filled through Append and the stream operator, then read back through ToString
// or a range loop. The expected capacities fix the growth rule: 1024 characters at first, doubled
// only when the next character no longer fits.
TEST(StringBuffer, StartsWithOneKilobyteAndDoubles)
{
    StringBuffer buffer;
    EXPECT_EQ(buffer.Capacity(), 1024u);
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(Str(buffer.ToString()), "");
    for (int i = 0; i < 1024; ++i)
        buffer.Append(static_cast<char>('a' + i % 26));
    // Exactly 1024 characters fit without growth, so the capacity counts characters and keeps no
    // place for an ending zero.
    EXPECT_EQ(buffer.Capacity(), 1024u);
    buffer.Append('!');
    EXPECT_EQ(buffer.Capacity(), 2048u);
    const StringA text = buffer.ToString();
    ASSERT_EQ(text.length, 1025u);
    EXPECT_EQ(text.data[0], 'a');
    // 1023 % 26 is 9, so the last character of the first block is 'j'; it must survive the move to
    // 2048.
    EXPECT_EQ(text.data[1023], static_cast<char>('a' + 1023 % 26));
    EXPECT_EQ(text.data[1024], '!');
}

TEST(StringBuffer, AppendsTextsAndClears)
{
    StringBuffer buffer;
    // The explicit length 3 keeps the zero character inside the text. The null text on the next
    // line adds nothing, which leaves 2 + 1 + 3 = 6 characters.
    buffer << "ab" << 'c' << StringA("d\0e", 3);
    buffer.Append(static_cast<const char*>(nullptr));
    EXPECT_EQ(Str(buffer.ToString()), std::string("abcd\0e", 6));
    buffer.Clear();
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Capacity(), 1024u);
    const std::string big(5000, 'x');
    buffer << big.c_str();
    EXPECT_EQ(Str(buffer.ToString()), big);
    // One append of 5000 characters doubles as often as needed: 1024, 2048, 4096, 8192.
    EXPECT_EQ(buffer.Capacity(), 8192u);
}

TEST(StringBuffer, RangeLoopVisitsTheAppendedCharacters)
{
    StringBuffer buffer;
    buffer << "ab" << 'c';
    std::string seen;
    for (char c : buffer)
        seen += c;
    EXPECT_EQ(seen, "abc");
}
