// Hash table speed: insert, lookup and erase of 10^5 keys against std::unordered_map, for three
// key kinds (sequential integers, heap pointers, random 16-byte ids). Besides the time, each run
// reports the mean probe length: for the open-addressing table the average number of carriers
// a lookup of a present key visits, for std::unordered_map the average chain length of a key's
// bucket. Heap pointers hash to their aligned addresses, so they show how clustered homes lengthen
// the probe runs of the table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "include/container/hashtable.h"

namespace {

constexpr std::size_t keyCount = 100000;

/// A 16-byte id that hashes itself (one-at-a-time over its bytes).
struct Id16 {
    std::uint64_t lo = 0; ///< low half
    std::uint64_t hi = 0; ///< high half
    std::uint64_t GetHash() const
    {
        std::uint64_t h = 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(this);
        for (std::size_t i = 0; i < sizeof(Id16); ++i) {
            h += p[i];
            h += h << 10;
            h ^= h >> 6;
        }
        h += h << 3;
        h ^= h >> 11;
        h += h << 15;
        return h;
    }
    bool operator==(const Id16& o) const { return lo == o.lo && hi == o.hi; } ///< both halves equal
};

/// std::unordered_map hashes keys with the same function the table uses.
template <class K> struct StdAdapter {
    std::size_t operator()(const K& k) const { return static_cast<std::size_t>(HashDetail::HashOf<StdHash>(k)); }
};
template <> struct StdAdapter<Id16> {
    std::size_t operator()(const Id16& k) const { return static_cast<std::size_t>(k.GetHash()); }
};

// ---- key sets

struct SequentialKeys {
    using Key = unsigned long long;
    using Hash = StdHash;
    std::vector<Key> keys;
    SequentialKeys()
    {
        for (std::size_t i = 0; i < keyCount; ++i)
            keys.push_back(i);
    }
};

struct PointerKeys {
    using Key = const void*;
    using Hash = StdHash;
    std::vector<std::unique_ptr<int>> blocks;
    std::vector<Key> keys;
    PointerKeys()
    {
        for (std::size_t i = 0; i < keyCount; ++i) {
            blocks.push_back(std::make_unique<int>(static_cast<int>(i)));
            keys.push_back(blocks.back().get());
        }
    }
};

struct IdKeys {
    using Key = Id16;
    using Hash = Id16;
    std::vector<Key> keys;
    IdKeys()
    {
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i < keyCount; ++i)
            keys.push_back(Id16{rng(), rng()});
    }
};

template <class Keys> const Keys& KeySet()
{
    static const Keys keys;
    return keys;
}

// ---- the two implementations behind one face

template <class Keys> struct OurTable {
    using Key = typename Keys::Key;
    GenericHashTable<Key, unsigned, typename Keys::Hash, Strategy::Copy, Strategy::Primitive> t;
    void Insert(const Key& k, unsigned v) { t.SetNew(k, v); }
    bool Find(const Key& k) const { return t.Contains(k); }
    void Erase(const Key& k) { t.Unset(k); }
    /// Mean carriers visited by a lookup of a present key.
    double MeanProbe() const
    {
        const std::uint64_t cap = t.Capacity();
        double sum = 0;
        for (std::uint64_t i = 0; i < cap; ++i) {
            const auto& c = t.CarrierAt(i);
            if (c.used)
                sum += static_cast<double>((i + cap - c.hash % cap) % cap + 1);
        }
        return t.Count() ? sum / static_cast<double>(t.Count()) : 0.0;
    }
};

template <class Keys> struct StdTable {
    using Key = typename Keys::Key;
    std::unordered_map<Key, unsigned, StdAdapter<Key>> t;
    void Insert(const Key& k, unsigned v) { t.emplace(k, v); }
    bool Find(const Key& k) const { return t.find(k) != t.end(); }
    void Erase(const Key& k) { t.erase(k); }
    /// Mean length of the chain a present key lies in.
    double MeanProbe() const
    {
        double sum = 0;
        for (std::size_t b = 0; b < t.bucket_count(); ++b) {
            const double n = static_cast<double>(t.bucket_size(b));
            sum += n * n; // each of the n keys sits in a chain of n
        }
        return t.empty() ? 0.0 : sum / static_cast<double>(t.size());
    }
};

template <class Impl> void Fill(Impl& m, const std::vector<typename Impl::Key>& keys)
{
    for (std::size_t i = 0; i < keys.size(); ++i)
        m.Insert(keys[i], static_cast<unsigned>(i));
}

// ---- benchmarks

template <template <class> class Impl, class Keys> void BM_Insert(benchmark::State& state)
{
    const auto& keys = KeySet<Keys>().keys;
    double probe = 0;
    for (auto _ : state) {
        Impl<Keys> m;
        Fill(m, keys);
        benchmark::DoNotOptimize(&m);
        probe = m.MeanProbe();
    }
    state.counters["probe"] = probe;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

template <template <class> class Impl, class Keys> void BM_Lookup(benchmark::State& state)
{
    const auto& keys = KeySet<Keys>().keys;
    Impl<Keys> m;
    Fill(m, keys);
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& k : keys)
            found += m.Find(k);
        benchmark::DoNotOptimize(found);
    }
    state.counters["probe"] = m.MeanProbe();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

/// Erases every key, in the order of the key set (reverse: from the last).
template <template <class> class Impl, class Keys, bool reverse> void EraseAll(benchmark::State& state)
{
    const auto& keys = KeySet<Keys>().keys;
    double probe = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<Impl<Keys>>();
        Fill(*m, keys);
        probe = m->MeanProbe();
        state.ResumeTiming();
        if (reverse)
            for (auto k = keys.rbegin(); k != keys.rend(); ++k)
                m->Erase(*k);
        else
            for (const auto& k : keys)
                m->Erase(k);
        benchmark::DoNotOptimize(m.get());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.counters["probe"] = probe;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

// Sequential integers hash to themselves and fill one contiguous run of carriers. Erasing a key
// scans the rest of its run for a carrier that may shift back, so erasing them from the first is
// quadratic in the run length, while erasing from the last stops at once.
template <template <class> class Impl, class Keys> void BM_Erase(benchmark::State& state)
{
    EraseAll<Impl, Keys, false>(state);
}
template <template <class> class Impl, class Keys> void BM_EraseReverse(benchmark::State& state)
{
    EraseAll<Impl, Keys, true>(state);
}

#define QV_HASH_BENCH(keys)                                                         \
    BENCHMARK_TEMPLATE(BM_Insert, OurTable, keys)->Unit(benchmark::kMillisecond);  \
    BENCHMARK_TEMPLATE(BM_Insert, StdTable, keys)->Unit(benchmark::kMillisecond);  \
    BENCHMARK_TEMPLATE(BM_Lookup, OurTable, keys)->Unit(benchmark::kMillisecond);  \
    BENCHMARK_TEMPLATE(BM_Lookup, StdTable, keys)->Unit(benchmark::kMillisecond);  \
    BENCHMARK_TEMPLATE(BM_Erase, OurTable, keys)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_TEMPLATE(BM_Erase, StdTable, keys)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_TEMPLATE(BM_EraseReverse, OurTable, keys)->Unit(benchmark::kMillisecond); \
    BENCHMARK_TEMPLATE(BM_EraseReverse, StdTable, keys)->Unit(benchmark::kMillisecond)

QV_HASH_BENCH(SequentialKeys);
QV_HASH_BENCH(PointerKeys);
QV_HASH_BENCH(IdKeys);

} // namespace
