// The entity registry: its growth and shrink rules, lookups after any mix of insertions and
// removals, refusal of a present id, the references it keeps, and hashing by id.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "shared/objects/idMap.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using Registry = ObjectsTest::ObjectsFixture;

/// An id made of a counter, so tests control every byte.
TUniqueID IdOf(std::uint32_t n)
{
    // The counter's bytes fill the first four bytes and the last byte is fixed. Different counters
    // give different ids, and the same counter must give an equal id each time, because the tests
    // look entities up with a freshly built one.
    TUniqueID id;
    std::memcpy(id.bytes, &n, sizeof n);
    id.bytes[15] = 0x5a;
    return id;
}

// The entity is not registered here. Its id is replaced before any SetNew, so the key and the
// entity's own id agree.
std::shared_ptr<ObjectsTest::TestEntity> EntityWith(const TUniqueID& id)
{
    auto e = ObjectsTest::MakeTestEntity();
    e->id = id;
    return e;
}

// Walks the count up to 20 and back to 0 and checks the capacity at the points just before and
// after each change. The two directions use different thresholds, so a count near one limit does
// not make the table grow and shrink by turns.
TEST_F(Registry, GrowsBeforeTheFourthInsertionAndHalvesBelowAFifthNeverBelowFour)
{
    EXPECT_EQ(Objects::idMap.Capacity(), 4u);
    std::vector<std::shared_ptr<ObjectsTest::TestEntity>> entities;
    // (count after the insertion, capacity): 3 + 1 >= 3.2 doubles before the fourth.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> growth = {
        {1, 4}, {2, 4}, {3, 4}, {4, 8}, {5, 8}, {6, 8}, {7, 16}, {12, 16}, {13, 32}, {20, 32}};
    // Keeps counting across the rows, so no id is used twice and each insertion must succeed.
    std::uint32_t n = 0;
    for (const auto& [count, capacity] : growth) {
        // Adds only the entities missing for this row. With 6 of 8 slots used, 6 + 1 reaches 6.4
        // and the seventh finds 16 slots; with 12 of 16 used, 12 + 1 passes 12.8 and the
        // thirteenth finds 32.
        while (Objects::idMap.Count() < count) {
            entities.push_back(EntityWith(IdOf(n++)));
            ASSERT_TRUE(Objects::idMap.SetNew(entities.back()->id, entities.back()));
        }
        EXPECT_EQ(Objects::idMap.Capacity(), capacity) << "after " << count << " insertions";
    }
    // (count after the removal, capacity): halves when count < 0.2 x capacity and capacity > 4.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> shrink = {
        {7, 32}, {6, 16}, {4, 16}, {3, 8}, {2, 8}, {1, 4}, {0, 4}};
    for (const auto& [count, capacity] : shrink) {
        // At capacity 32 the limit is 6.4, so 7 entries stay and 6 halve the table. At 16 it is
        // 3.2, so 4 stay and 3 halve it; at 8 it is 1.6, so 2 stay and 1 brings it to 4, where it
        // remains even when empty.
        while (Objects::idMap.Count() > count) {
            // The vector still owns the entity, so its id stays readable until the pop that
            // follows.
            ASSERT_TRUE(Objects::idMap.Unset(entities.back()->id));
            entities.pop_back();
        }
        EXPECT_EQ(Objects::idMap.Capacity(), capacity) << "after removals down to " << count;
        // A smaller table means new slots for the entries, so each one left is looked up again
        // after every row.
        for (const auto& e : entities)
            EXPECT_EQ(Objects::GetEntity(e->id), e);
    }
}

TEST_F(Registry, ARandomRunOfInsertionsAndRemovalsAgreesWithAStandardMap)
{
    // A fixed seed makes the run the same each time, so a failure can be repeated.
    std::mt19937 random(20);
    std::map<std::uint32_t, std::shared_ptr<ObjectsTest::TestEntity>> reference;
    for (int step = 0; step < 20000; ++step) {
        // 20000 steps over 2000 keys bring each key up about ten times on average, which mixes
        // fresh insertions, refused ones and removals of absent ids.
        const std::uint32_t key = random() % 2000;
        const TUniqueID id = IdOf(key);
        // Two steps in three insert, so the table tends to be well filled while removals keep
        // opening gaps in it.
        if (random() % 3 != 0) {
            auto e = EntityWith(id);
            const bool inserted = Objects::idMap.SetNew(id, e);
            // The reference is asked before it is changed. When the key is present both sides must
            // refuse, and the reference keeps the older entity, as the registry should.
            EXPECT_EQ(inserted, reference.count(key) == 0);
            if (inserted)
                reference[key] = e;
        } else {
            // The map's erase returns 1 for a key it held and 0 otherwise, which is the answer
            // Unset must give.
            EXPECT_EQ(Objects::idMap.Unset(id), reference.erase(key) == 1);
        }
    }
    EXPECT_EQ(Objects::idMap.Count(), reference.size());
    // Absent keys are checked as well as present ones, since a removed entity that could still be
    // found would not show up in the count alone.
    for (std::uint32_t key = 0; key < 2000; ++key) {
        const auto it = reference.find(key);
        const auto found = Objects::GetEntity(IdOf(key));
        if (it == reference.end()) {
            EXPECT_EQ(found, nullptr) << key;
            EXPECT_FALSE(Objects::idMap.Contains(IdOf(key)));
        } else {
            EXPECT_EQ(found, it->second) << key;
        }
    }
}

TEST_F(Registry, APresentIdIsRefusedAndTheFirstEntityStays)
{
    // Two separate objects with equal ids, so the lookup below can tell which of them was kept.
    auto first = EntityWith(IdOf(7));
    auto second = EntityWith(IdOf(7));
    ASSERT_TRUE(Objects::idMap.SetNew(first->id, first));
    EXPECT_FALSE(Objects::idMap.SetNew(second->id, second));
    EXPECT_EQ(Objects::GetEntity(IdOf(7)), first);
    EXPECT_EQ(Objects::idMap.Count(), 1u);
}

// Looking up or removing an id that is not there is an ordinary case, answered with null or false.
TEST_F(Registry, AnUnknownIdGivesAnEmptyReference)
{
    EXPECT_EQ(Objects::GetEntity(IdOf(1)), nullptr);
    EXPECT_FALSE(Objects::idMap.Unset(IdOf(1)));
    EXPECT_EQ(Objects::GetEntity(TUniqueID{}), nullptr);
}

TEST_F(Registry, KeepsItsEntitiesAliveUntilRemovedOrCleared)
{
    // Weak references watch the entities without owning them. After the inner block the registry
    // holds the only owning references.
    std::weak_ptr<Objects::WorldEntity> a;
    std::weak_ptr<Objects::WorldEntity> b;
    {
        auto ea = EntityWith(IdOf(1));
        auto eb = EntityWith(IdOf(2));
        a = ea;
        b = eb;
        Objects::idMap.SetNew(ea->id, ea);
        Objects::idMap.SetNew(eb->id, eb);
    }
    EXPECT_FALSE(a.expired());
    Objects::idMap.Unset(IdOf(1));
    EXPECT_TRUE(a.expired()) << "a removal releases the entity at once";
    EXPECT_FALSE(b.expired());
    Objects::idMap.Clear();
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(Objects::idMap.Count(), 0u);
    // Clear also takes the table back to its starting capacity, here seen at 4.
    EXPECT_EQ(Objects::idMap.Capacity(), 4u);
}

TEST_F(Registry, SlotsAreHashedByTheIdNeverByTheEntity)
{
    std::vector<std::shared_ptr<ObjectsTest::TestEntity>> entities;
    for (std::uint32_t n = 0; n < 50; ++n) {
        // The factor spreads the counters from 0 to 388031, so the ids are not a plain run of
        // neighbouring numbers.
        entities.push_back(EntityWith(IdOf(n * 7919)));
        Objects::idMap.SetNew(entities.back()->id, entities.back());
    }
    std::vector<TUniqueID> order;
    for (const auto& c : Objects::idMap.GetTable())
        if (c.used) {
            // Each used slot stores the hash of its key, which must equal a hash computed anew
            // from the id.
            EXPECT_EQ(c.hash, c.key.Hash());
            order.push_back(c.key);
        }
    // The same ids entered again, as other objects, give the same storage order.
    Objects::idMap.Clear();
    // The first fifty entities are still alive in their own vector, so the new ones lie at other
    // addresses. A hash that depended on the object's address would most likely give another
    // order.
    std::vector<std::shared_ptr<ObjectsTest::TestEntity>> again;
    for (std::uint32_t n = 0; n < 50; ++n) {
        again.push_back(EntityWith(IdOf(n * 7919)));
        Objects::idMap.SetNew(again.back()->id, again.back());
    }
    std::vector<TUniqueID> second;
    for (const auto& c : Objects::idMap.GetTable())
        if (c.used)
            second.push_back(c.key);
    // Equal order needs the same ids, the same insertion order and the same growth of the table.
    // The two rounds share all three and differ only in the objects.
    EXPECT_EQ(order, second);
}

} // namespace
