// Tests of the hash tables: the exact growth, shrink and backward-shift rules (storage layout
// included), a differential run against std::unordered_map, value lifetimes under every strategy,
// owning containers, the hash functors, and the fatal paths.
#include "include/container/hashtable.h"

#include <cstdint>
#include <memory>
#include <random>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

// A namespace of its own: the suite compiles its files in batches.
namespace HashtableCases {

namespace {

using Table = GenericHashTable<unsigned long long, int, StdHash, Strategy::Primitive, Strategy::Copy>;

static_assert(!std::is_convertible_v<Table*, SerializableObject*>,
              "a table must not offer a raw serial form of its carriers");

/// Keys in storage order; 0 marks a free carrier (the tests never use key 0 in layouts).
template <class T> std::vector<unsigned long long> Layout(const T& t)
{
    std::vector<unsigned long long> out;
    for (const auto& c : t)
        out.push_back(c.used ? c.key : 0);
    return out;
}

/// Every used carrier is reachable from its home slot without crossing a free carrier.
template <class T> ::testing::AssertionResult ProbeRunsIntact(const T& t)
{
    const std::uint64_t cap = t.Capacity();
    std::uint64_t used = 0;
    for (std::uint64_t i = 0; i < cap; ++i) {
        const auto& c = t.CarrierAt(i);
        if (!c.used)
            continue;
        ++used;
        for (std::uint64_t j = c.hash % cap; j != i; j = (j + 1) % cap)
            if (!t.CarrierAt(j).used)
                return ::testing::AssertionFailure() << "carrier " << i << " cut off at free slot " << j;
    }
    if (used != t.Count())
        return ::testing::AssertionFailure() << used << " used carriers, count " << t.Count();
    if (t.Count() >= cap)
        return ::testing::AssertionFailure() << "no free carrier left";
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- growth and shrink rules

struct Step {
    char op;            // 'i' SetNew, 'e' Unset, 'p' SetNew of a present key
    unsigned long long key;
    bool result;        // the operation's return value
    std::uint64_t capacity;
    std::uint64_t count;
};

TEST(HashTableRules, ScenarioOfInsertsAndErases)
{
    const Step steps[] = {
        {'i', 1, true, 4, 1},   {'i', 2, true, 4, 2},   {'i', 3, true, 4, 3},
        {'p', 3, false, 8, 3},  // a present key still grows: 3 + 1 >= 3.2
        {'i', 4, true, 8, 4},   {'i', 5, true, 8, 5},   {'i', 6, true, 8, 6},
        {'i', 7, true, 16, 7},  // 6 + 1 >= 6.4
        {'e', 99, false, 16, 7}, // absent: nothing changes
        {'e', 7, true, 16, 6},  {'e', 6, true, 16, 5},  {'e', 5, true, 16, 4},
        {'e', 4, true, 8, 3},   // 3 < 3.2
        {'e', 3, true, 8, 2},   {'e', 2, true, 4, 1}, // 1 < 1.6
        {'e', 1, true, 4, 0},   // capacity 4 never shrinks
        {'e', 1, false, 4, 0},
    };
    Table t;
    EXPECT_EQ(t.Capacity(), 4u);
    EXPECT_EQ(t.Count(), 0u);
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "step " << n++ << " " << s.op << s.key);
        bool r = false;
        if (s.op == 'e')
            r = t.Unset(s.key);
        else
            r = t.SetNew(s.key, static_cast<int>(s.key) * 10);
        EXPECT_EQ(r, s.result);
        EXPECT_EQ(t.Capacity(), s.capacity);
        EXPECT_EQ(t.Count(), s.count);
        EXPECT_TRUE(ProbeRunsIntact(t));
    }
}

TEST(HashTableRules, FourthKeyGrowsBeforeItIsPlaced)
{
    Table t;
    for (unsigned long long k : {5ull, 6ull, 7ull})
        t.SetNew(k, 0);
    // Keys 5, 6, 7 sit at slots 1, 2, 3 of capacity 4; key 4 would go to slot 0 there but, placed
    // after the growth, lands at its home 4 of capacity 8.
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{0, 5, 6, 7}));
    t.SetNew(4, 0);
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{0, 0, 0, 0, 4, 5, 6, 7}));
}

TEST(HashTableRules, SixteenDownToThreeShrinksToEight)
{
    Table t;
    for (unsigned long long k = 1; k <= 12; ++k)
        t.SetNew(k, 0);
    EXPECT_EQ(t.Capacity(), 16u);
    for (unsigned long long k = 12; k > 4; --k)
        t.Unset(k);
    EXPECT_EQ(t.Capacity(), 16u); // 4 keys: 4 >= 3.2
    t.Unset(4);
    EXPECT_EQ(t.Capacity(), 8u);
    EXPECT_EQ(t.Count(), 3u);
}

TEST(HashTableRules, ResizePlacesByStoredHashInIndexOrder)
{
    Table t;
    // Keys 7 and 15 collide at capacity 4 (home 3); 7 is first so 15 wraps to slot 0.
    t.SetNew(7, 1);
    t.SetNew(15, 2);
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{15, 0, 0, 7}));
    t.Resize(8); // slot order: 15 first (home 7), then 7 (home 7, wraps to 0)
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{7, 0, 0, 0, 0, 0, 0, 15}));
    EXPECT_EQ(t.require(7), 1);
    EXPECT_EQ(t.require(15), 2);
    // A capacity that is no power of two places by the true remainder: 7 -> 1, 15 -> 3, 13 -> 1 + 1.
    t.Resize(6);
    t.SetNew(13, 3);
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{0, 7, 13, 15, 0, 0}));
    EXPECT_TRUE(t.Unset(7)); // 13 (home 1) shifts back; 15 (home 3) stays
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{0, 13, 0, 15, 0, 0}));
    EXPECT_EQ(t.require(13), 3);
}

/// A capacity-8 table whose probe run wraps: [23, 7, 8, -, -, -, -, 15].
class WrapFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (unsigned long long k : {7ull, 15ull, 23ull, 8ull})
            ASSERT_TRUE(t.SetNew(k, static_cast<int>(k)));
        ASSERT_EQ(Layout(t), (std::vector<unsigned long long>{23, 7, 8, 0, 0, 0, 0, 15}));
    }
    void ExpectFound(std::initializer_list<unsigned long long> keys)
    {
        for (unsigned long long k : keys) {
            int v = -1;
            EXPECT_TRUE(t.Query(k, v)) << k;
            EXPECT_EQ(v, static_cast<int>(k));
        }
    }
    Table t;
};

TEST_F(WrapFixture, EraseHeadOfChainShiftsAcrossTheWrap)
{
    ASSERT_TRUE(t.Unset(15));
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{7, 8, 0, 0, 0, 0, 0, 23}));
    ExpectFound({7, 23, 8});
    EXPECT_FALSE(t.Contains(15));
    ASSERT_TRUE(t.Unset(23));
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{8, 0, 0, 0, 0, 0, 0, 7}));
    ExpectFound({7, 8});
    EXPECT_TRUE(ProbeRunsIntact(t));
}

TEST_F(WrapFixture, EraseMiddleKeepsForeignHomeInPlace)
{
    ASSERT_TRUE(t.Unset(23)); // slot 0: 7 (home 7) moves back across the wrap, 8 (home 0) follows
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{7, 8, 0, 0, 0, 0, 0, 15}));
    ExpectFound({7, 15, 8});
    ASSERT_TRUE(t.Unset(8));
    EXPECT_EQ(Layout(t), (std::vector<unsigned long long>{7, 0, 0, 0, 0, 0, 0, 15}));
    ExpectFound({7, 15});
}

TEST_F(WrapFixture, AbsentKeyStopsAtFirstGap)
{
    const auto* c = t.find(31, false); // home 7: passes 15, 23, 7, 8, stops at slot 3
    EXPECT_FALSE(c->used);
    EXPECT_EQ(c - t.begin(), 3);
}

// ---------------------------------------------------------------- map operations

TEST(HashTableOps, SetNewKeepsAndSetOverwrites)
{
    Table t;
    EXPECT_TRUE(t.SetNew(1, 10));
    EXPECT_FALSE(t.SetNew(1, 20));
    EXPECT_EQ(t.require(1), 10);
    t.Set(1, 30);
    EXPECT_EQ(t.require(1), 30);
    t.Set(2, 40); // Set also enters
    EXPECT_EQ(t.Count(), 2u);
    bool created = true;
    EXPECT_EQ(t.Enter(2, &created), 40);
    EXPECT_FALSE(created);
    EXPECT_EQ(t.Enter(3, &created), 0);
    EXPECT_TRUE(created);
    t[4] = 7;
    EXPECT_EQ(*t.QueryPointer(4), 7);
    EXPECT_EQ(t.QueryPointer(5), nullptr);
}

TEST(HashTableOps, QueryAndUnsetAndGetOfAbsentKeys)
{
    Table t;
    t.SetNew(1, 10);
    int out = -5;
    EXPECT_FALSE(t.Query(2, out));
    EXPECT_EQ(out, -5);
    EXPECT_FALSE(t.UnsetAndGet(2, out));
    EXPECT_EQ(out, -5);
    EXPECT_TRUE(t.UnsetAndGet(1, out));
    EXPECT_EQ(out, 10);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_FALSE(t.QueryAndUnset(1, out));
}

TEST(HashTableOps, ClearFromCapacity64)
{
    GenericHashTable<unsigned long long, std::shared_ptr<int>, StdHash, Strategy::Primitive, Strategy::Swap> t;
    auto v = std::make_shared<int>(0);
    for (unsigned long long k = 0; k < 40; ++k)
        t.Set(k, v);
    EXPECT_EQ(t.Capacity(), 64u);
    EXPECT_EQ(v.use_count(), 41);
    t.Clear();
    EXPECT_EQ(t.Capacity(), 4u);
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(v.use_count(), 1);
    t.Set(1, v);
    t.Clear(); // at capacity 4 the carriers stay and the value goes
    EXPECT_EQ(v.use_count(), 1);
    EXPECT_EQ(t.Capacity(), 4u);
}

TEST(HashTableOps, RequireOfAbsentKeyIsFatal)
{
    Table t;
    t.SetNew(1, 1);
    EXPECT_DEATH(t.require(2), "\\[ptr\\] evaluates to NULL");
}

TEST(HashTableOps, ResizeThatWouldLeaveNoFreeCarrierIsFatal)
{
    Table t;
    t.SetNew(1, 1);
    t.SetNew(2, 2);
    EXPECT_DEATH(t.Resize(2), "evaluates to false");
    EXPECT_DEATH(t.Resize(0), "evaluates to false");
}

// ---------------------------------------------------------------- strings and strategies

TEST(HashTableStrings, StringKeysWithSwapStrategyLeaveTheCallerKey)
{
    StringTable<int> t;
    StringA key("alpha");
    EXPECT_TRUE(t.SetNew(key, 1));
    EXPECT_TRUE(key == "alpha");
    for (int i = 0; i < 50; ++i)
        t.Set(StringA("k") + StringA(i), i);
    EXPECT_EQ(t.require(StringA("alpha")), 1);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(t.require(StringA("k") + StringA(i)), i);
    for (int i = 0; i < 50; i += 2)
        EXPECT_TRUE(t.Unset(StringA("k") + StringA(i)));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(t.Contains(StringA("k") + StringA(i)), i % 2 == 1) << i;
    EXPECT_TRUE(ProbeRunsIntact(t));
}

TEST(HashTableStrings, ArgumentsTakenFromTheTableSurviveItsGrowth)
{
    // Three entries in capacity 4: the next insertion, even of a present key, grows the table
    // and moves every key and value before the arguments are used.
    auto filled = [](StringTable<StringA>& t) {
        for (const char* k : {"a", "b", "c"})
            t.Set(StringA(k), StringA(k) + StringA("-value"));
    };
    {
        StringTable<StringA> t;
        filled(t);
        EXPECT_TRUE(t.SetNew(StringA("d"), t.require(StringA("a"))));
        EXPECT_EQ(t.Capacity(), 8u);
        EXPECT_TRUE(t.require(StringA("d")) == "a-value");
    }
    {
        StringTable<StringA> t;
        filled(t);
        t.Set(StringA("e"), t.require(StringA("b")));
        EXPECT_TRUE(t.require(StringA("e")) == "b-value");
    }
    {
        StringTable<StringA> t;
        filled(t);
        const auto* c = t.Lookup(StringA("c"));
        ASSERT_NE(c, nullptr);
        t.Set(c->key, StringA("new")); // a present key given by reference into the table
        EXPECT_EQ(t.Capacity(), 8u);
        EXPECT_EQ(t.Count(), 3u);
        EXPECT_TRUE(t.require(StringA("c")) == "new");
    }
}

TEST(HashTableStrings, StringSetWithAdoptStrategy)
{
    GenericHashSet<StringA, StdHash, Strategy::Adopt> s;
    EXPECT_TRUE(s.Insert(StringA("if")));
    EXPECT_FALSE(s.Insert(StringA("if")));
    EXPECT_TRUE(s.Insert(StringA("else")));
    EXPECT_TRUE(s.Contains(StringA("else")));
    EXPECT_FALSE(s.Contains(StringA("elif")));
    EXPECT_TRUE(s.Unset(StringA("if")));
    EXPECT_FALSE(s.Unset(StringA("if")));
    EXPECT_EQ(s.Count(), 1u);
}

/// A value that counts its live instances and detects a second destruction.
struct Counted {
    static inline int alive = 0;
    static inline int doubleFrees = 0;
    unsigned magic = 0xC0FFEE;
    int value = 0;
    Counted() { ++alive; }
    Counted(const Counted& o) : value(o.value) { ++alive; }
    Counted& operator=(const Counted& o)
    {
        value = o.value;
        return *this;
    }
    void swap(Counted& o) { std::swap(value, o.value); }
    ~Counted()
    {
        if (magic != 0xC0FFEE)
            ++doubleFrees;
        magic = 0;
        --alive;
    }
};

template <class VS> class HashTableLifetime : public ::testing::Test {};
using ValueStrategies = ::testing::Types<Strategy::Copy, Strategy::Swap, Strategy::Adopt>;
TYPED_TEST_SUITE(HashTableLifetime, ValueStrategies);

TYPED_TEST(HashTableLifetime, EveryValueReleasedExactlyOnce)
{
    Counted::alive = 0;
    Counted::doubleFrees = 0;
    auto shared = std::make_shared<int>(0);
    {
        GenericHashTable<unsigned long long, Counted, StdHash, Strategy::Primitive, TypeParam> t;
        GenericHashTable<unsigned long long, std::shared_ptr<int>, StdHash, Strategy::Primitive, TypeParam> p;
        for (unsigned long long k = 0; k < 100; ++k) {
            t.Enter(k * 7).value = static_cast<int>(k);
            p.Set(k * 7, shared);
        }
        EXPECT_EQ(Counted::alive, 100);
        for (unsigned long long k = 0; k < 100; ++k) {
            if (k % 3 == 0) {
                EXPECT_TRUE(t.Unset(k * 7));
                EXPECT_TRUE(p.Unset(k * 7));
            }
        }
        EXPECT_EQ(Counted::alive, static_cast<int>(t.Count()));
        EXPECT_EQ(shared.use_count(), static_cast<long>(p.Count()) + 1);
        for (unsigned long long k = 0; k < 100; ++k) {
            if (k % 3 != 0) {
                EXPECT_EQ(t.require(k * 7).value, static_cast<int>(k));
            }
        }
        for (unsigned long long k = 0; k < 100; ++k) {
            if (k % 3 == 1) { // shrinks on the way
                t.Unset(k * 7);
                p.Unset(k * 7);
            }
        }
        EXPECT_EQ(Counted::alive, static_cast<int>(t.Count()));
        EXPECT_EQ(shared.use_count(), static_cast<long>(p.Count()) + 1);
    }
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(Counted::doubleFrees, 0);
    EXPECT_EQ(shared.use_count(), 1);
}

// ---------------------------------------------------------------- failures and freed keys

/// A key or value whose default construction or copy fails on demand, as an allocation would.
struct Fragile {
    static inline int constructionsLeft = -1; // default constructions before one throws; -1 never
    static inline int copiesLeft = -1;        // copies before one throws; -1 never
    unsigned long long k = 0;
    Fragile() { Tick(constructionsLeft); }
    Fragile(unsigned long long v) : k(v) {}
    Fragile(const Fragile& o) : k(o.k) { Tick(copiesLeft); }
    Fragile& operator=(const Fragile& o)
    {
        Tick(copiesLeft);
        k = o.k;
        return *this;
    }
    static void Tick(int& left)
    {
        if (left >= 0 && left-- == 0)
            throw std::bad_alloc();
    }
    bool operator==(const Fragile& o) const { return k == o.k; }
    std::uint64_t GetHash() const { return k; }
};

class HashTableFailures : public ::testing::Test {
protected:
    void TearDown() override
    {
        Fragile::constructionsLeft = -1;
        Fragile::copiesLeft = -1;
    }
};

TEST_F(HashTableFailures, FailedGrowthLeavesTheTableAsItWas)
{
    // Copied keys, swapped values: a key copy that fails half-way must hand the values back.
    GenericHashTable<Fragile, std::shared_ptr<int>, Fragile, Strategy::Copy, Strategy::Swap> t;
    auto v = std::make_shared<int>(0);
    for (unsigned long long k : {1ull, 2ull, 3ull})
        t.Set(Fragile(k), v);
    struct Arm {
        int constructions, copies;
    };
    // The new carriers cannot all be built (as when allocating them fails), or the second key
    // copy of the re-placement fails.
    for (const Arm arm : {Arm{2, -1}, Arm{-1, 1}}) {
        SCOPED_TRACE(::testing::Message() << arm.constructions << "/" << arm.copies);
        Fragile::constructionsLeft = arm.constructions;
        Fragile::copiesLeft = arm.copies;
        EXPECT_THROW(t.Set(Fragile(4), v), std::bad_alloc);
        Fragile::constructionsLeft = Fragile::copiesLeft = -1;
        EXPECT_EQ(t.Capacity(), 4u);
        EXPECT_EQ(t.Count(), 3u);
        EXPECT_EQ(v.use_count(), 4);
        for (unsigned long long k : {1ull, 2ull, 3ull}) {
            std::shared_ptr<int> got;
            EXPECT_TRUE(t.Query(Fragile(k), got)) << k;
            EXPECT_EQ(got.get(), v.get());
        }
        EXPECT_TRUE(ProbeRunsIntact(t));
    }
    t.Set(Fragile(4), v);
    EXPECT_EQ(t.Capacity(), 8u);
    EXPECT_EQ(t.Count(), 4u);
    EXPECT_EQ(v.use_count(), 5);
}

TEST_F(HashTableFailures, FailedValueCopyHandsSwappedKeysBack)
{
    // Swapped keys, copied values: the keys already swapped into new carriers must come back.
    GenericHashTable<std::shared_ptr<int>, Fragile, SharedPtrHash, Strategy::Swap, Strategy::Copy> t;
    std::vector<std::shared_ptr<int>> keys;
    for (int i = 0; i < 6; ++i) {
        keys.push_back(std::make_shared<int>(i));
        t.Enter(keys.back()).k = static_cast<unsigned long long>(i);
    }
    ASSERT_EQ(t.Capacity(), 8u);
    Fragile::copiesLeft = 3;
    EXPECT_THROW(t.Enter(std::make_shared<int>(9)), std::bad_alloc);
    Fragile::copiesLeft = -1;
    EXPECT_EQ(t.Capacity(), 8u);
    EXPECT_EQ(t.Count(), 6u);
    for (int i = 0; i < 6; ++i) {
        const Fragile* got = t.QueryPointer(keys[i]);
        ASSERT_NE(got, nullptr) << i;
        EXPECT_EQ(got->k, static_cast<unsigned long long>(i));
        EXPECT_EQ(keys[i].use_count(), 2) << i;
    }
    EXPECT_TRUE(ProbeRunsIntact(t));
}

TEST_F(HashTableFailures, FailedClearLeavesTheTableAsItWas)
{
    GenericHashTable<Fragile, int, Fragile, Strategy::Copy, Strategy::Copy> t;
    for (unsigned long long k = 1; k <= 5; ++k)
        t.Set(Fragile(k), static_cast<int>(k));
    ASSERT_EQ(t.Capacity(), 8u);
    Fragile::constructionsLeft = 1;
    EXPECT_THROW(t.Clear(), std::bad_alloc);
    Fragile::constructionsLeft = -1;
    EXPECT_EQ(t.Count(), 5u);
    EXPECT_EQ(t.require(Fragile(5)), 5);
    t.Clear();
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(t.Capacity(), 4u);
}

TEST(HashTableFreedKeys, RemovedOwningKeysAreReleased)
{
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    auto c = std::make_shared<int>(3);
    {
        // Swap keys: the removed key travels along the shifts into the freed carrier.
        GenericHashSet<std::shared_ptr<int>, SharedPtrHash, Strategy::Swap> s;
        s.Insert(a);
        s.Insert(b);
        s.Insert(c);
        EXPECT_TRUE(s.Unset(a));
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(b.use_count(), 2);
        s.Clear(); // at capacity 4 the carriers stay; their keys must not
        EXPECT_EQ(b.use_count(), 1);
        EXPECT_EQ(c.use_count(), 1);
    }
    {
        // Copy keys: a shifted key leaves a copy behind in the carrier it left.
        GenericHashTable<std::shared_ptr<int>, int, SharedPtrHash, Strategy::Copy, Strategy::Copy> t;
        t.Set(a, 1);
        t.Set(b, 2);
        EXPECT_TRUE(t.Unset(a));
        EXPECT_TRUE(t.Unset(b));
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(b.use_count(), 1);
    }
}

// ---------------------------------------------------------------- owning containers

struct Owned {
    static inline int deleted = 0;
    int id;
    explicit Owned(int i) : id(i) {}
    ~Owned() { ++deleted; }
};

TEST(HashContainerOwnership, DestroyDeletesEachObjectOnce)
{
    Owned::deleted = 0;
    {
        HashContainer<Owned> c;
        for (int i = 0; i < 20; ++i)
            c.Set(StringA(i), new Owned(i));
        EXPECT_EQ(c.require(StringA(7))->id, 7);
    }
    EXPECT_EQ(Owned::deleted, 20);
}

TEST(HashContainerOwnership, EntriesThatGoTakeTheirObjects)
{
    Owned::deleted = 0;
    Owned a(1), b(2); // never handed to the container
    int expected = 0;
    {
        PointerContainer<Owned> c;
        c.Set(&a, new Owned(10));
        c.Set(&b, new Owned(20));
        c.Set(&a, new Owned(11)); // replaces and deletes 10
        EXPECT_EQ(Owned::deleted, ++expected);
        EXPECT_TRUE(c.Unset(&b)); // deletes 20
        EXPECT_EQ(Owned::deleted, ++expected);
        Owned* handed = nullptr;
        EXPECT_TRUE(c.UnsetAndGet(&a, handed)); // the caller takes 11
        EXPECT_EQ(handed->id, 11);
        EXPECT_EQ(Owned::deleted, expected);
        delete handed;
        ++expected;
        for (int i = 0; i < 10; ++i)
            c.Set(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(16 * (i + 1))), new Owned(i));
        c.Clear();
        expected += 10;
        EXPECT_EQ(Owned::deleted, expected);
        EXPECT_EQ(c.Capacity(), 4u);
    }
    EXPECT_EQ(Owned::deleted, expected);
}

namespace {
// Each names one way an entry could leave an owning container without its object being deleted.
template <class C> constexpr bool erasesSlots = requires(C& c, typename C::Carrier* p) { c.EraseSlot(p); };
template <class C> constexpr bool probes = requires(C& c, const typename C::Key& k) { c.find(k, true); };
template <class C> constexpr bool resizes = requires(C& c) { c.Resize(8u); };
template <class C> constexpr bool entersSlots = requires(C& c, const typename C::Key& k) { c.Enter(k) = nullptr; };
template <class C> constexpr bool overwritesThroughLookup =
    requires(C& c, const typename C::Key& k) { c.QueryPointer(k)[0] = nullptr; };
} // namespace

TEST(HashContainerOwnership, NoPathDropsAnEntryWithoutItsObject)
{
    using C = HashContainer<Owned>;
    using Table = GenericHashTable<StringA, Owned*, StdHash, Strategy::Swap, Strategy::Primitive>;
    // The plain table is not reachable through a reference or a pointer to it.
    static_assert(!std::is_convertible_v<C&, Table&> && !std::is_convertible_v<C*, Table*>);
    static_assert(!std::is_convertible_v<C*, GenericHashBase<C::Carrier>*>);
    static_assert(!erasesSlots<C> && !probes<C> && !resizes<C> && !entersSlots<C> && !overwritesThroughLookup<C>);
    static_assert(erasesSlots<Table> && entersSlots<Table>, "the checks above can see what a table offers");

    Owned::deleted = 0;
    {
        C c, other;
        Owned* spare = new Owned(2);
        EXPECT_TRUE(c.SetNew(StringA("a"), new Owned(1)));
        EXPECT_FALSE(c.SetNew(StringA("a"), spare)); // refused: the caller keeps it
        EXPECT_EQ(c.require(StringA("a"))->id, 1);
        delete spare;
        EXPECT_EQ(Owned::deleted, 1);
        c.swap(other); // the object goes with its entry
        EXPECT_TRUE(c.IsEmpty());
        EXPECT_EQ(other.Count(), 1u);
    }
    EXPECT_EQ(Owned::deleted, 2);
}

// ---------------------------------------------------------------- hash functors

TEST(HashFunctors, StdHashZeroExtends)
{
    EXPECT_EQ(StdHash::hash(-1), 0xFFFFFFFFull);
    EXPECT_EQ(StdHash::hash(static_cast<unsigned char>(200)), 200u);
    EXPECT_EQ(StdHash::hash(static_cast<short>(-2)), 0xFFFEull);
    EXPECT_EQ(StdHash::hash(~0ull), ~0ull);
    int x = 0;
    EXPECT_EQ(StdHash::hash(&x), static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&x)));
    StringA s("hello");
    EXPECT_EQ(StdHash::hash(s), s.GetHash());
    StringW w(u"hello");
    EXPECT_EQ(StdHash::hash(w), w.GetHash());
}

TEST(HashFunctors, StringsCompareUpToTheTerminator)
{
    EXPECT_TRUE(StdHash::equal(StringA("abc"), StringA("abc")));
    EXPECT_FALSE(StdHash::equal(StringA("abc"), StringA("abd")));
    EXPECT_FALSE(StdHash::equal(StringA("ab"), StringA("abc")));
    EXPECT_TRUE(StdHash::equal(StringA("ab\0x", 4), StringA("ab\0y", 4)));
}

TEST(HashFunctors, SharedPointersByObject)
{
    auto a = std::make_shared<int>(1);
    auto b = a;
    auto c = std::make_shared<int>(1);
    EXPECT_EQ(SharedPtrHash::hash(a), SharedPtrHash::hash(b));
    EXPECT_TRUE(SharedPtrHash::equal(a, b));
    EXPECT_FALSE(SharedPtrHash::equal(a, c));
    GenericHashSet<std::shared_ptr<int>, SharedPtrHash, Strategy::Swap> s;
    EXPECT_TRUE(s.Insert(a));
    EXPECT_FALSE(s.Insert(b));
    EXPECT_TRUE(s.Insert(c));
    EXPECT_EQ(a.use_count(), 3); // a, b and the set's copy
}

/// A key that hashes itself, as id types do.
struct SelfHashed {
    std::uint32_t a, b;
    std::uint64_t GetHash() const { return a * 31u + b; }
    bool operator==(const SelfHashed& o) const { return a == o.a && b == o.b; }
};

/// A key that hashes itself by a Hash member, as the entity ids do.
struct IdLike {
    std::uint64_t v;
    std::uint64_t Hash() const { return v ^ 0x5555u; }
    bool operator==(const IdLike& o) const { return v == o.v; }
};

TEST(HashFunctors, KeyTypeWithHashMember)
{
    GenericHashTable<IdLike, int, IdLike, Strategy::Primitive, Strategy::Primitive> t;
    EXPECT_TRUE(t.SetNew({7}, 70));
    EXPECT_EQ(t.find({7}, false)->hash, 7u ^ 0x5555u);
    EXPECT_EQ(t.require({7}), 70);
}

TEST(HashFunctors, KeyTypeAsItsOwnHash)
{
    GenericHashSet<SelfHashed, SelfHashed, Strategy::Copy> s;
    EXPECT_TRUE(s.Insert({1, 2}));
    EXPECT_TRUE(s.Insert({0, 33})); // same hash 33, different key
    EXPECT_FALSE(s.Insert({1, 2}));
    EXPECT_EQ(s.Count(), 2u);
    EXPECT_EQ(s.find({0, 33}, false)->hash, 33u);
    EXPECT_TRUE(s.Unset({1, 2}));
    EXPECT_TRUE(s.Contains({0, 33}));
}

// ---------------------------------------------------------------- differential

TEST(HashTableDifferential, RandomTrafficMatchesUnorderedMap)
{
    std::mt19937_64 rng(20240611);
    GenericHashTable<unsigned long long, unsigned long long, StdHash, Strategy::Primitive, Strategy::Copy> t;
    std::unordered_map<unsigned long long, unsigned long long> ref;
    for (int round = 0; round < 4; ++round) {
        // Few distinct keys with clustered low bits: long probe runs and many wraps.
        const unsigned long long range = round % 2 ? 300 : 5000;
        for (int step = 0; step < 20000; ++step) {
            const unsigned long long key = (rng() % range) * (round < 2 ? 1 : 64);
            const unsigned op = static_cast<unsigned>(rng() % 10);
            if (op < 5) {
                const unsigned long long v = rng();
                ASSERT_EQ(t.SetNew(key, v), ref.emplace(key, v).second);
            } else if (op < 6) {
                const unsigned long long v = rng();
                t.Set(key, v);
                ref[key] = v;
            } else {
                const bool present = ref.erase(key) == 1;
                ASSERT_EQ(t.Unset(key), present);
                ASSERT_TRUE(t.Capacity() == 4 || static_cast<double>(t.Count()) >= 0.2 * static_cast<double>(t.Capacity()));
            }
            ASSERT_EQ(t.Count(), ref.size());
            ASSERT_LT(static_cast<double>(t.Count()), 0.8 * static_cast<double>(t.Capacity()));
            if (step % 997 == 0) {
                ASSERT_TRUE(ProbeRunsIntact(t));
            }
        }
        for (const auto& [k, v] : ref) {
            unsigned long long got = 0;
            ASSERT_TRUE(t.Query(k, got)) << k;
            ASSERT_EQ(got, v);
        }
        std::uint64_t seen = 0;
        for (const auto& c : t)
            if (c.used) {
                ++seen;
                auto it = ref.find(c.key);
                ASSERT_NE(it, ref.end());
                ASSERT_EQ(it->second, c.value());
            }
        ASSERT_EQ(seen, ref.size());
        // Drain half of the rounds completely: shrinking back to capacity 4.
        if (round % 2) {
            for (const auto& [k, v] : ref)
                ASSERT_TRUE(t.Unset(k));
            ref.clear();
            EXPECT_EQ(t.Capacity(), 4u);
        }
    }
}

} // namespace

} // namespace HashtableCases
