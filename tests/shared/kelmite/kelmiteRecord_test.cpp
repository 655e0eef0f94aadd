// The Kelmite unit record as world files store it, its wire forms, and the fixed rules.
#include <gtest/gtest.h>

#include <cstring>

#include "shared/kelmite/kelmite.h"
#include "shared/kelmite/kelmiteRules.h"

namespace {

using Kelmites::Kelmite;

TEST(KelmiteRecord, StoredBytesAreTheFieldsInOrderWithALittleEndianLocation)
{
    // Each byte differs from the others, so a moved or swapped field shows up. Bytes 4 to 7 are
    // the location, low byte first: 07 2A AA 00 reads as 0x00AA2A07.
    const std::uint8_t raw[12] = {200, 17, 3, 9, 0x07, 0x2A, 0xAA, 0x00, 0xC0, 0x1F, 1, 42};
    Kelmite unit;
    std::memcpy(&unit, raw, sizeof raw);
    EXPECT_EQ(unit.energy, 200);
    EXPECT_EQ(unit.matter, 17);
    EXPECT_EQ(unit.task, static_cast<std::uint8_t>(Kelmites::TaskType::Replicate));
    EXPECT_EQ(unit.state, static_cast<std::uint8_t>(Kelmites::TaskResult::Pending));
    EXPECT_EQ(unit.location, 0xAA2A07u);
    // The low byte is the layer and the bits above it the stack. 0xAA2A is 43562, one past the
    // last stack, so packing and unpacking do no range check.
    EXPECT_EQ(unit.Cell(), (Kelmites::CellIdU{0xAA2A, 7}));
    EXPECT_TRUE(unit.OpenAbove());
    // The flags byte is 0xC0; Life() must leave out its 0x80 bit, giving 64.
    EXPECT_EQ(unit.Life(), 0x40);
    EXPECT_EQ(unit.parameter, 0x1F);
    EXPECT_TRUE(unit.IsGone());
    EXPECT_EQ(unit.amount, 42);
    EXPECT_EQ(Kelmite::Location(unit.Cell()), unit.location);
}

TEST(KelmiteRecord, StateCarriesFiveFieldsAndAnInstructionWritesOnlyItsThree)
{
    Kelmite unit{.energy = 1, .matter = 2, .task = 3, .state = 4, .location = 0x1234, .flags = 5,
                 .parameter = 6, .gone = 0, .amount = 7};
    EXPECT_EQ(unit.CompactState(), (Kelmite::TCompactState{0x1234, 1, 2, 4, 5}));
    // Comparing the whole record with a copy also catches a write to a field outside the
    // instruction.
    Kelmite expected = unit;
    expected.task = 7;
    expected.parameter = 0x2F;
    expected.amount = 99;
    unit.Apply(Kelmite::TCompactInstruction{7, 0x2F, 99});
    EXPECT_EQ(unit, expected);
}

TEST(KelmiteRecord, CellTextIsStackThenLayerInBrackets)
{
    EXPECT_EQ(Kelmites::CellText({1962, 7}), StringTemplate<char>("1962[7]"));
    // Both halves are 2^32-1 and print as unsigned numbers, not as -1.
    EXPECT_EQ(Kelmites::CellText(Kelmites::invalidCell), StringTemplate<char>("4294967295[4294967295]"));
}

TEST(KelmiteRules, ConsumeTableDegradesAndYieldsPerContent)
{
    struct Row {
        std::uint8_t content, degradesTo, yield;
    };
    // Content 1 degrades to 4, then 2, then 12, yielding 10 + 7 + 1 = 18 before it stays at 12.
    // Values past the table, 13 and 255, give 0 for both.
    const Row rows[] = {{0, 0, 0},  {1, 4, 10}, {2, 12, 1},  {3, 2, 2},   {4, 2, 7},   {5, 2, 3},  {6, 12, 0},
                        {7, 4, 10}, {8, 4, 5},  {9, 9, 0},   {10, 10, 0}, {11, 11, 0}, {12, 12, 0}, {13, 0, 0},
                        {255, 0, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(Kelmites::DegradedContent(r.content), r.degradesTo) << int(r.content);
        EXPECT_EQ(Kelmites::ConsumeYield(r.content), r.yield) << int(r.content);
    }
}

TEST(KelmiteRules, LifeAndExposureGainByLayer)
{
    EXPECT_EQ(Kelmites::ReplicatedLife(0), 64);
    EXPECT_EQ(Kelmites::ReplicatedLife(16), 48);
    // The loss is not linear: 16 over the first 16 layers, 46 over the last 15.
    EXPECT_EQ(Kelmites::ReplicatedLife(31), 2);
    EXPECT_EQ(Kelmites::ExposureGain(0), 1);
    EXPECT_EQ(Kelmites::ExposureGain(11), 1);
    EXPECT_EQ(Kelmites::ExposureGain(12), 2);
    EXPECT_EQ(Kelmites::ExposureGain(31), 8);
    // A plain byte sum would wrap, 258 becoming 2.
    EXPECT_EQ(Kelmites::SaturatingAdd(250, 8), 255);
    for (std::uint8_t c = 0; c < 13; ++c)
        EXPECT_EQ(Kelmites::Supports(c), c != 9 && c != 11 && c != 12) << int(c);
}

} // namespace
