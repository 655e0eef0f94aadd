// The console variable types: text forms, refused texts that keep the value, vector cutting and
// component selectors.
#include "include/string/cli/variables.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/include/string/cli/cliScene.h"

namespace {

using CliTest::S;
using CliTest::Text;

// Each refused text is followed by a look at the value, since FromString must leave a scalar
// unchanged when it returns false.
TEST(SimpleVariables, TextFormsAndRefusedTexts)
{
    CLI::IntVariable integer("i", 7);
    EXPECT_FALSE(integer.FromString("12x"));
    // This is 2 to the power of 32, one more than 32 bits can hold.
    EXPECT_FALSE(integer.FromString("4294967296")) << "decimals beyond 32 bits are no integers";
    EXPECT_FALSE(integer.FromString(""));
    EXPECT_EQ(S(integer.ToString()), "7");
    EXPECT_TRUE(integer.FromString("-12"));
    EXPECT_EQ(S(integer.ToString()), "-12");
    EXPECT_TRUE(integer.FromString("0x10"));
    EXPECT_EQ(integer.GetValue(), 16);
    EXPECT_EQ(S(integer.GetTypeText()), "Integer");

    CLI::FloatVariable real("f", 1.5f);
    EXPECT_FALSE(real.FromString("1.5.2"));
    EXPECT_EQ(S(real.ToString()), "1.5");
    EXPECT_TRUE(real.FromString("0.123456"));
    // The expected text comes from the same conversion, so the test does not depend on how many
    // digits it prints.
    EXPECT_EQ(S(real.ToString()), S(Text::FromFloat(0.123456f)));
    EXPECT_EQ(S(real.GetTypeText()), "Float");

    CLI::StringVariable text("s", "abc");
    EXPECT_EQ(S(text.ToString()), "'abc'");
    EXPECT_TRUE(text.FromString(""));
    EXPECT_EQ(S(text.ToString()), "''");
    EXPECT_EQ(S(text.GetTypeText()), "String");

    // The casts give the list one element type, so that the three variables can be checked through
    // their common base.
    for (const CLI::Variable* v : {static_cast<CLI::Variable*>(&integer), static_cast<CLI::Variable*>(&real),
                                   static_cast<CLI::Variable*>(&text)}) {
        EXPECT_EQ(v->GetComponentCount(), 1u);
        EXPECT_EQ(v->GetProtection(), 0u);
        EXPECT_FALSE(v->GetDescription());
        EXPECT_EQ(S(v->GetRangeText()), "");
        EXPECT_EQ(S(v->GetDefaultText()), "");
    }
}

// A scalar has no parts to choose from, so the selector is ignored, whatever it contains, and the
// text is handled as in FromString.
TEST(SimpleVariables, ComponentsIgnoreTheSelector)
{
    CLI::IntVariable integer("i", 0);
    EXPECT_TRUE(integer.SetComponents("x", "5"));
    EXPECT_EQ(integer.GetValue(), 5);
    EXPECT_FALSE(integer.SetComponents("", "nope"));
    EXPECT_EQ(integer.GetValue(), 5);
}

// Components are written one at a time while the text is cut, so a false result does not mean that
// nothing changed. A caller that needs all or nothing has to keep the old value itself.
TEST(VectorVariables, FromStringCutsAndKeepsWhatWasWritten)
{
    struct Case {
        int n;
        // A single number, which FromString spreads over all components. It makes visible which of
        // them the tested text overwrote.
        const char* before;
        const char* text;
        bool accepted;
        const char* after;
    };
    // With 9 in all places, "1, a, 3" writes 1, stops at a and leaves (1, 9, 9). One number too
    // many or a trailing comma is refused after all three places are filled. Text outside a pair
    // of brackets is ignored, but an unclosed or reversed pair is refused before anything is
    // written.
    for (const Case& c : {
             Case{3, "0", "1, 2, 3", true, "(1, 2, 3)"},
             Case{3, "0", "(1;2;3)", true, "(1, 2, 3)"},
             Case{3, "0", "[ 1 , 2 , 3 ]", true, "(1, 2, 3)"},
             Case{3, "0", "{1, 2, 3}", true, "(1, 2, 3)"},
             Case{3, "0", "x(1, 2, 3)y", true, "(1, 2, 3)"},
             Case{3, "0", "7", true, "(7, 7, 7)"},
             Case{3, "0", "(4)", true, "(4, 4, 4)"},
             Case{3, "0", "1, 2", false, "(1, 2, 0)"},
             Case{3, "0", "1, 2, 3, 4", false, "(1, 2, 3)"},
             Case{3, "0", "1, 2, 3, 4, 5", false, "(1, 2, 3)"},
             Case{3, "9", "1, a, 3", false, "(1, 9, 9)"},
             Case{3, "9", "", false, "(9, 9, 9)"},
             Case{3, "9", "1,2,3,", false, "(1, 2, 3)"},
             Case{3, "9", ")1, 2, 3(", false, "(9, 9, 9)"},
             Case{3, "0", "(1, 2, 3", false, "(0, 0, 0)"},
             Case{3, "0", "\t1 ,\r\n2, 3 ", true, "(1, 2, 3)"},
             Case{4, "0", "{0.5, 1, 1, 0}", true, "(0.5, 1, 1, 0)"},
             Case{4, "0", "1, 2, 3, 4, 5", false, "(1, 2, 3, 4)"},
             Case{4, "0", "1, 2, 3", false, "(1, 2, 3, 0)"},
             Case{4, "0", "-2", true, "(-2, -2, -2, -2)"},
         }) {
        const std::string what = std::to_string(c.n) + " '" + c.text + "'";
        if (c.n == 3) {
            CLI::VectorVariable<3> v("v");
            ASSERT_TRUE(v.FromString(c.before));
            EXPECT_EQ(v.FromString(c.text), c.accepted) << what;
            EXPECT_EQ(S(v.ToString()), c.after) << what;
        } else {
            CLI::VectorVariable<4> v("v");
            ASSERT_TRUE(v.FromString(c.before));
            EXPECT_EQ(v.FromString(c.text), c.accepted) << what;
            EXPECT_EQ(S(v.ToString()), c.after) << what;
        }
    }
}

// Each letter of the selector takes the next value from the text, in the order of the letters and
// not of the components.
TEST(VectorVariables, ComponentSelectors)
{
    struct Case {
        int n;
        const char* selector;
        const char* text;
        bool accepted;
        const char* after;
    };
    // "zx" with "7, 8" puts 7 into z and 8 into x. A single value serves all letters; otherwise
    // letters without a value keep their component, and surplus values are dropped. The dot takes
    // no value. In "xw" the w does not exist in three components, so the call fails, but x is
    // already written. A bad number such as "5, b" fails before any component changes, unlike in
    // FromString. "AB" writes the fourth component and then the third.
    for (const Case& c : {
             Case{3, "x", "5", true, "(5, 2, 3)"},
             Case{3, "zx", "7, 8", true, "(8, 2, 7)"},
             Case{3, "rgb", "0", true, "(0, 0, 0)"},
             Case{3, "xw", "9", false, "(9, 2, 3)"},
             Case{3, "", "9", true, "(1, 2, 3)"},
             Case{3, "x.y", "5, 6", true, "(5, 6, 3)"},
             Case{3, "xyz", "5, 6", true, "(5, 6, 3)"},
             Case{3, "UV", "4, 5, 6", true, "(4, 5, 3)"},
             Case{3, "x", "a", false, "(1, 2, 3)"},
             Case{3, "xy", "5, b", false, "(1, 2, 3)"},
             Case{4, "w", "2", true, "(1, 2, 3, 2)"},
             Case{4, "xyzwx", "0", true, "(0, 0, 0, 0)"},
             Case{4, "AB", "8, 9", true, "(1, 2, 9, 8)"},
         }) {
        const std::string what = std::to_string(c.n) + " " + c.selector + "='" + c.text + "'";
        if (c.n == 3) {
            CLI::VectorVariable<3> v("v");
            ASSERT_TRUE(v.FromString("1, 2, 3"));
            EXPECT_EQ(v.SetComponents(c.selector, c.text), c.accepted) << what;
            EXPECT_EQ(S(v.ToString()), c.after) << what;
        } else {
            CLI::VectorVariable<4> v("v");
            ASSERT_TRUE(v.FromString("1, 2, 3, 4"));
            EXPECT_EQ(v.SetComponents(c.selector, c.text), c.accepted) << what;
            EXPECT_EQ(S(v.ToString()), c.after) << what;
        }
    }
}

// Assigning to the copy must not reach the original: "4" becomes (4, 4, 4) in the copy alone.
TEST(VectorVariables, ACopyIsSeparatelyOwnedAndSharesTheDescription)
{
    auto original = std::make_shared<CLI::VectorVariable<3>>("v");
    original->SetDescription("where");
    ASSERT_TRUE(original->FromString("1, 2, 3"));
    auto copy = std::make_shared<CLI::VectorVariable<3>>(*original);
    EXPECT_EQ(copy->GetDescription(), original->GetDescription());
    EXPECT_EQ(S(copy->GetName()), "v");
    EXPECT_EQ(S(copy->GetTypeText()), "FloatVector");
    EXPECT_EQ(copy->GetComponentCount(), 3u);
    ASSERT_TRUE(copy->FromString("4"));
    EXPECT_EQ(S(original->ToString()), "(1, 2, 3)");
    // Copying an object derived from enable_shared_from_this does not copy its link to the owner,
    // so the copy must report its own shared_ptr and not the original's.
    EXPECT_EQ(copy->shared_from_this(), copy);
}

} // namespace
