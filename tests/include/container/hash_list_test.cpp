// Tests of the keyed list: insertion order, lookup by key, and the index kept with the list.
#include "include/container/hash_list.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

// A namespace of its own: the suite compiles its files in batches.
namespace HashListCases {

namespace {

struct Entry {
    int value = 0;
};

using List = StringMappedList<Entry>;

std::string Values(const List& list)
{
    std::string s;
    for (const Entry& e : list)
        s += std::to_string(e.value) + " ";
    return s;
}

} // namespace

TEST(HashList, EnterAppendsInOrderAndIndexesByKey)
{
    List list;
    bool created = false;
    for (int i = 0; i < 10; ++i) {
        list.Enter(StringA("k") + StringA(i), &created).value = i;
        EXPECT_TRUE(created);
    }
    list.Enter(StringA("k3"), &created).value = 33; // present: the same element, in place
    EXPECT_FALSE(created);
    EXPECT_EQ(Values(list), "0 1 2 33 4 5 6 7 8 9 ");
    EXPECT_EQ(list.Count(), 10u);
    ASSERT_NE(list.Lookup("k9"), nullptr);
    EXPECT_EQ(list.Lookup("k9")->value, 9);
    EXPECT_EQ(list.Lookup("none"), nullptr);
    EXPECT_EQ(list.Lookup(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(list.LastAppended()->element->value, 9);

    List other;
    other.Enter(StringA("x")).value = 7;
    list.swap(other);
    EXPECT_EQ(Values(list), "7 ");
    EXPECT_EQ(list.Lookup("k1"), nullptr);
    EXPECT_EQ(other.Lookup("k1")->value, 1);

    other.Clear();
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_EQ(other.GetIndex().Count(), 0u);
    EXPECT_EQ(other.GetIndex().Capacity(), 4u);
    EXPECT_EQ(other.Lookup("k1"), nullptr);
}

TEST(HashList, TheListCannotChangeBehindItsIndex)
{
    static_assert(!std::is_convertible_v<List&, LinkedList<Entry>&>);
    LinkedList<Entry> plain; // the list itself stays usable on its own
    plain.Append(new Entry{5});
    EXPECT_EQ(plain.Count(), 1u);
    EXPECT_EQ((*plain.begin()).value, 5);
}

} // namespace HashListCases
