// Unit type names by code and back, for the tools and chassis of the catalogue.
#include "shared/objects/typeNames.h"

#include <gtest/gtest.h>

#include <string>

#include "component_catalogue.h"
#include "shared/objects/components.h"

namespace {

// Names and codes are looked up in the catalogue, so it has to be in place before each test body
// runs.
class TypeNames : public ::testing::Test {
protected:
    void SetUp() override { TestCatalogue::Ensure(); }
};

TEST_F(TypeNames, ToolAndChassisIdsMapToTheirLongNamesAndBack)
{
    struct Case {
        std::uint8_t code;
        const char* name;
    };
    // Tools and chassis share one range of codes: the chassis here begin at 16, the tools stay
    // below.
    const Case cases[] = {
        {1, "Terraformer"}, {2, "Radar"},    {3, "Mechanic"},        {4, "Artillery"},
        {5, "Cannon"},      {6, "Surveyor"}, {7, "EMP"},             {8, "Bomb"},
        {12, "Missile Launcher"}, {16, "Heavy Base"}, {17, "Hoverbase"}, {18, "Catamaran Base"},
    };
    for (const Case& k : cases) {
        // The cast makes a failure print the code as a number, since a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(std::string(Objects::TypeNameOfCode(k.code).c_str()), k.name) << int(k.code);
        EXPECT_EQ(Objects::TypeCodeOfName(k.name), k.code) << k.name;
    }
}

TEST_F(TypeNames, NothingAndWhatMatchesNothingGiveEmptyAndZero)
{
    // 14 is the Munition Transporter, which is in no list.
    for (std::uint8_t code : {0, 9, 14, 15, 19, 255})
        EXPECT_TRUE(Objects::TypeNameOfCode(code).IsEmpty()) << int(code);
    // A name has to match as a whole: different case, a stray space or just the first word gives
    // 0, the code for no match.
    for (const char* name : {"", "Munition Transporter", "cannon", "Radar ", " Artillery", "Heavy"})
        EXPECT_EQ(Objects::TypeCodeOfName(name), 0) << name;
}

} // namespace
