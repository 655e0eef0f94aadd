// The seen-entity table: its storage order is the plain hash table's, its lists follow the
// entities' cells through SetLocation, and it hands out each entry unchecked since it came in or
// moved exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "shared/objects/seeingTable.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using Objects::SeeingTable;
using Entity = std::shared_ptr<Objects::WorldEntity>;

class SeeingTableTest : public ObjectsTest::ObjectsFixture {};

std::vector<Entity> At(const SeeingTable& table, std::uint32_t cell)
{
    std::vector<Entity> out;
    table.ForEachAt(cell, [&](const Entity& e) { out.push_back(e); });
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Entity> Unchecked(SeeingTable& table)
{
    std::vector<Entity> out;
    table.TakeUnchecked([&](const Entity& e) { out.push_back(e); });
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Entity> Sorted(std::vector<Entity> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(SeeingTableTest, StoresInThePlainTablesOrder)
{
    SeeingTable table;
    SeeingTable::Table plain;
    std::vector<Entity> entities;
    for (int i = 0; i < 300; ++i)
        entities.push_back(ObjectsTest::MakeTestEntity(nullptr, {static_cast<std::uint32_t>(i), 0}));
    std::mt19937 random(56);
    for (int step = 0; step < 3000; ++step) {
        const Entity& e = entities[random() % entities.size()];
        if (random() % 3 == 0) {
            EXPECT_EQ(table.Unset(e), plain.Unset(e));
        } else {
            table.Enter(e) += 1;
            plain.Enter(e) += 1;
        }
    }
    ASSERT_EQ(table.Count(), plain.Count());
    ASSERT_EQ(table.end() - table.begin(), plain.end() - plain.begin());
    for (std::ptrdiff_t i = 0; i < table.end() - table.begin(); ++i) {
        ASSERT_EQ(table.begin()[i].used, plain.begin()[i].used) << i;
        if (table.begin()[i].used) {
            EXPECT_EQ(table.begin()[i].key, plain.begin()[i].key) << i;
            EXPECT_EQ(table.begin()[i].value(), plain.begin()[i].value()) << i;
        }
    }
}

TEST_F(SeeingTableTest, ListsFollowMovesAndHandOutTheUncheckedOnce)
{
    SeeingTable table;
    const auto a = ObjectsTest::MakeTestEntity(nullptr, {10, 0});
    const auto b = ObjectsTest::MakeTestEntity(nullptr, {10, 1});
    const auto c = ObjectsTest::MakeTestEntity(nullptr, {20, 0});
    const auto unseen = ObjectsTest::MakeTestEntity(nullptr, {10, 0});
    for (const Entity e : {Entity(a), Entity(b), Entity(c)})
        table.Enter(e) = 1;
    EXPECT_EQ(At(table, 10), Sorted({a, b}));
    EXPECT_EQ(At(table, 20), Sorted({c}));
    EXPECT_EQ(Unchecked(table), Sorted({a, b, c})); // all came in
    EXPECT_TRUE(Unchecked(table).empty());           // handed out once

    struct Move {
        GridSetup<5>::CellIdI to;
        std::vector<Entity> at10, at20, unchecked;
    };
    const Move moves[] = {
        {{10, 2}, {a, b}, {c}, {a}},      // a rises in its stack: unchecked, same list
        {{20, 2}, {b}, {a, c}, {a}},      // a goes to another stack
        {{20, 2}, {b}, {a, c}, {}},       // no change: nothing to check
        {{10892, 0}, {b}, {c}, {a}},      // outside the grid: in no list asked for
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(&m - moves);
        a->SetLocation(m.to);
        unseen->SetLocation(m.to); // not in the table: no list takes it
        EXPECT_EQ(At(table, 10), Sorted(m.at10));
        EXPECT_EQ(At(table, 20), Sorted(m.at20));
        EXPECT_EQ(Unchecked(table), Sorted(m.unchecked));
    }
    c->SetLocation({20, 1});
    table.MarkUnchecked(*b);
    table.MarkUnchecked(*unseen);
    EXPECT_TRUE(table.Unset(c)); // leaves its list and the unchecked ones
    EXPECT_FALSE(table.Unset(c));
    EXPECT_TRUE(At(table, 20).empty());
    EXPECT_EQ(Unchecked(table), Sorted({b}));
    table.Clear();
    EXPECT_TRUE(At(table, 10).empty());
    EXPECT_EQ(table.Count(), 0u);
    b->SetLocation({30, 0});
    EXPECT_TRUE(Unchecked(table).empty());
}

} // namespace
