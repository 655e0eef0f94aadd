// Tests of StringList: splitting at blanks, appending by copy and by swap, safe access, fusing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/container/string_list.h"
#include "support/strText.h"

namespace {

using TextTest::Str;

// Copies the elements into standard strings so that a whole list can be compared in one EXPECT_EQ,
// with both sides printed on a mismatch. An empty list gives an empty vector, which is not the
// same as a list holding one empty string.
std::vector<std::string> Elements(const StringList& list)
{
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        out.push_back(Str(list[i]));
    return out;
}

// Adds one element per item through Append, which does not split. An item may therefore be empty,
// unlike with the StringList constructor, which cuts its text at blanks.
StringList ListOf(std::initializer_list<const char*> items)
{
    StringList list;
    for (const char* s : items)
        list.Append(s);
    return list;
}

} // namespace

TEST(StringList, SplitsAtEverySingleBlank)
{
    struct Case {
        const char* text;
        std::vector<std::string> elements;
    };
    // A blank ends the element before it, and nothing is added for the end of the text after a
    // final blank. So "a  b " gives "a", "" and "b" without a fourth element, and " " gives one
    // empty element where "" gives none.
    const Case table[] = {
        {"a  b ", {"a", "", "b"}},
        {"cmd x y", {"cmd", "x", "y"}},
        {" a", {"", "a"}},
        {"a", {"a"}},
        {" ", {""}},
        {"", {}},
        {"a\tb", {"a\tb"}}, // only blanks split
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Elements(StringList(c.text)), c.elements);
        // The constructor from StringA must split exactly like the one from a C string.
        EXPECT_EQ(Elements(StringList(StringA(c.text))), c.elements);
    }
}

TEST(StringList, AppendCopiesAndAppendSwapTakes)
{
    StringList list;
    StringA kept("kept");
    list.Append(kept);
    EXPECT_EQ(Str(kept), "kept");
    StringA taken("taken");
    list.AppendSwap(taken);
    EXPECT_TRUE(taken.IsEmpty());
    list.Append("text");
    EXPECT_EQ(Elements(list), (std::vector<std::string>{"kept", "taken", "text"}));

    // Growth moves the strings without losing any.
    for (int i = 0; i < 100; ++i)
        list.Append(StringA(i));
    // Three elements from above plus 100 from the loop; the last value, 99, therefore sits at
    // index 102.
    ASSERT_EQ(list.Count(), 103u);
    EXPECT_EQ(Str(list[0]), "kept");
    EXPECT_EQ(Str(list[102]), "99");
}

TEST(StringList, AccessPastTheEndHandsOutAFreshEmptyString)
{
    StringList list = ListOf({"a", "b"});
    EXPECT_EQ(Str(list.Get(1)), "b");
    EXPECT_EQ(Str(list.First()), "a");
    EXPECT_EQ(Str(list.Last()), "b");

    // Get returns a writable reference even for a bad index. What a caller writes there must not
    // show up in the next miss, so the test writes through index 5 and then reads index 2, which
    // is also past the end.
    StringA& shared = list.Get(5);
    EXPECT_TRUE(shared.IsEmpty());
    shared = StringA("changed by a caller");
    EXPECT_TRUE(list.Get(2).IsEmpty());

    StringList empty;
    EXPECT_TRUE(empty.First().IsEmpty());
    empty.Last() = StringA("x");
    EXPECT_TRUE(empty.Last().IsEmpty());
    const StringList& constant = empty;
    EXPECT_TRUE(constant.Get(0).IsEmpty());
}

TEST(StringList, Fuse)
{
    const StringList list = ListOf({"cmd", "x", "y"});
    struct Case {
        std::uint64_t first, count;
        const char* glue;
        const char* result;
    };
    // The second number is a count of elements, not an end index, and is cut to what the list
    // holds: {1, 99} takes "x" and "y". Glue goes only between elements, so a single element has
    // none.
    const Case table[] = {
        {0, 3, ", ", "cmd, x, y"},
        {1, 1, ", ", "x"},
        {1, 99, "-", "x-y"},  // never past the end
        {0, 2, "", "cmdx"},
        {0, 0, ", ", ""},
        {3, 1, ", ", ""},     // first index at the end
        {7, 1, ", ", ""},     // beyond it
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(Str(list.fuse(c.first, c.count, c.glue, std::strlen(c.glue))), c.result);
    }
    EXPECT_EQ(Str(list.fuse(0, 3, ' ')), "cmd x y");
    EXPECT_EQ(Str(list.fuse(1, 5, '/')), "x/y");

    // Element 0, the command itself, is left out and the rest is joined with "> <". The outermost
    // angle brackets are not part of the result, and a list without arguments gives an empty
    // string.
    EXPECT_EQ(Str(list.FuseArguments()), "x> <y");
    EXPECT_EQ(Str(ListOf({"cmd"}).FuseArguments()), "");
    EXPECT_EQ(Str(StringList().FuseArguments()), "");
    // An empty element still has glue on both sides, so splitting the result at blanks gives the
    // same three elements again.
    EXPECT_EQ(Str(ListOf({"a", "", "b"}).fuse(0, 3, ' ')), "a  b");
}
