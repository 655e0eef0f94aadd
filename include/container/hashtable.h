// hashtable.h - every map and set of the system: open addressing with linear probing.
//
// A table is an Array of carriers; a carrier holds the key, its full 64-bit hash, a used flag and
// (for maps) the value. Probing starts at hash modulo capacity and steps by one slot, comparing the
// stored hash before the key. Before an insertion the table doubles when count + 1 reaches 80 % of
// the capacity (also when the key turns out to be present); after an erase it halves when the
// count falls below 20 % and the capacity is above 4. Erasing shifts the rest of the probe run
// back (no tombstones). These rules are exact and fixed: other code walks tables in storage order
// when it writes files and messages, so the same inserts and erases always give the same layout.
// Hashes are never recomputed: growing and shrinking re-place carriers by their stored hash.
//
// Keys and values travel by their element strategies (Primitive, Copy, Swap, Adopt). A free
// carrier keeps a constructed key (an owning key is set back to its default when its entry goes,
// so a removed shared object or text is released at once); its value exists only while the used
// flag is set. A resize that fails (allocation, or a throwing copy) leaves the table as it was.
// Tables have no serial form: carriers may hold pointers, so the carrier array is never exposed
// as a serialisable object. Nothing here locks; owners serialise access.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "include/container/array.h"
#include "include/container/strategy.h"
#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/string/str_class.h"

// ---------------------------------------------------------------- hash functors

/// Hash of integers, enums and pointers (the value zero-extended to 64 bits) and of strings (the
/// string's own hash). Strings compare character by character up to the terminating zero.
struct StdHash {
    /// The integer's bits, zero-extended.
    template <class K>
        requires(std::is_integral_v<K>)
    static std::uint64_t hash(K key)
    {
        return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<K>>(key));
    }
    /// The enum's underlying value, zero-extended.
    template <class K>
        requires(std::is_enum_v<K>)
    static std::uint64_t hash(K key)
    {
        return hash(static_cast<std::underlying_type_t<K>>(key));
    }
    /// The address.
    template <class P> static std::uint64_t hash(P* key)
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    }
    /// The string's own 64-bit hash.
    template <class C> static std::uint64_t hash(const StringTemplate<C>& key) { return key.GetHash(); }

    /// Value equality for numbers and pointers.
    template <class K> static bool equal(const K& a, const K& b) { return a == b; }
    /// Text equality up to the terminating zero.
    template <class C> static bool equal(const StringTemplate<C>& a, const StringTemplate<C>& b)
    {
        const C* p = a.c_str();
        const C* q = b.c_str();
        while (*p && *p == *q) {
            ++p;
            ++q;
        }
        return *p == *q;
    }
};

/// Hash of shared pointers: the address of the object held; equal when they hold the same object.
struct SharedPtrHash {
    /// The held object's address.
    template <class T> static std::uint64_t hash(const std::shared_ptr<T>& key)
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key.get()));
    }
    /// Same object held.
    template <class T> static bool equal(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b)
    {
        return a.get() == b.get();
    }
};

namespace HashDetail {
/// The hash of key by functor H: H::hash(key) or H::Hash(key) when H has one, else the key's own
/// GetHash() or Hash() (key types that hash themselves, named as their own functor), else H()(key).
template <class H, class K> std::uint64_t HashOf(const K& key)
{
    if constexpr (requires { H::hash(key); })
        return static_cast<std::uint64_t>(H::hash(key));
    else if constexpr (requires { H::Hash(key); })
        return static_cast<std::uint64_t>(H::Hash(key));
    else if constexpr (requires { key.GetHash(); })
        return static_cast<std::uint64_t>(key.GetHash());
    else if constexpr (requires { key.Hash(); })
        return static_cast<std::uint64_t>(key.Hash());
    else
        return static_cast<std::uint64_t>(H()(key));
}

/// Key equality by functor H: H::equal when it has one for K, else operator==.
template <class H, class K> bool KeysEqual(const K& a, const K& b)
{
    if constexpr (requires { H::equal(a, b); })
        return H::equal(a, b);
    else
        return a == b;
}

/// Equality by operator== for the base probe when no functor is named.
struct PlainEqual {
    template <class K> static bool equal(const K& a, const K& b) { return a == b; } ///< a == b
};

/// True when carrying a carrier's key or value into a new carrier may throw: only copies of
/// types whose copy can fail do (default construction, swaps and hand-overs are taken not to).
template <class Carrier> constexpr bool CarryMayThrow()
{
    using K = typename Carrier::Key;
    bool may = Carrier::KeyStrategy::isCopy && !std::is_nothrow_copy_assignable_v<K>;
    if constexpr (Carrier::hasValue) {
        using V = typename Carrier::Value;
        may = may || (Carrier::ValueStrategy::isCopy && !std::is_nothrow_copy_constructible_v<V>);
    }
    return may;
}

/// Byte copies carry a value by relocation only when the type is plain.
template <class T, class S> constexpr bool StrategyFits = !S::isPrimitive || std::is_trivially_copyable_v<T>;
} // namespace HashDetail

// ---------------------------------------------------------------- carriers

/// One slot of a map: key, full hash, used flag and the value (alive only while used).
template <class K, class V, class KS, class VS> struct THashTableCarrier {
    static_assert(HashDetail::StrategyFits<K, KS>, "the Primitive key strategy needs a plain key type");
    static_assert(HashDetail::StrategyFits<V, VS>, "the Primitive value strategy needs a plain value type");

    using Key = K;             ///< key type
    using Value = V;           ///< value type
    using KeyStrategy = KS;    ///< how keys travel
    using ValueStrategy = VS;  ///< how values travel
    static constexpr bool hasValue = true; ///< maps carry values

    K key;              ///< the key; a constructed object also while free
    std::uint64_t hash; ///< the key's full hash
    bool used;          ///< the carrier holds an entry

    THashTableCarrier() : key(), hash(0), used(false) {}
    THashTableCarrier(const THashTableCarrier&) = delete;
    THashTableCarrier& operator=(const THashTableCarrier&) = delete;
    /// Destroys the value when used (the key is destroyed with the carrier).
    ~THashTableCarrier()
    {
        if (used)
            value().~V();
    }

    V& value() { return *std::launder(reinterpret_cast<V*>(storage)); }             ///< the live value
    const V& value() const { return *std::launder(reinterpret_cast<const V*>(storage)); } ///< the live value
    V* valueStorage() { return reinterpret_cast<V*>(storage); } ///< raw room for the value

    /// Builds a default value (the carrier holds none).
    void ConstructValue() { ::new (static_cast<void*>(storage)) V(); }
    /// Destroys the value (the carrier holds one).
    void DestroyValue() { value().~V(); }

private:
    alignas(V) unsigned char storage[sizeof(V)]; ///< the value while used
};

/// One slot of a set: key, full hash and used flag.
template <class K, class S> struct THashSetCarrier {
    static_assert(HashDetail::StrategyFits<K, S>, "the Primitive key strategy needs a plain key type");

    using Key = K;          ///< key type
    using KeyStrategy = S;  ///< how keys travel
    static constexpr bool hasValue = false; ///< sets carry no values

    K key;              ///< the key; a constructed object also while free
    std::uint64_t hash; ///< the key's full hash
    bool used;          ///< the carrier holds an entry

    THashSetCarrier() : key(), hash(0), used(false) {}
    THashSetCarrier(const THashSetCarrier&) = delete;
    THashSetCarrier& operator=(const THashSetCarrier&) = delete;
};

// ---------------------------------------------------------------- the table

/// The probe, erase and resize rules shared by maps and sets.
template <class Carrier> class GenericHashBase {
public:
    using Key = typename Carrier::Key;           ///< key type
    using KeyStrategy = typename Carrier::KeyStrategy; ///< how keys travel
    using Carriers = Array<Carrier, Strategy::Adopt>;  ///< the carrier array

    /// Four fresh carriers, count 0.
    GenericHashBase() : carriers(initialCapacity), count(0) {}
    GenericHashBase(const GenericHashBase&) = delete;
    GenericHashBase& operator=(const GenericHashBase&) = delete;
    /// Destroys the carriers (nothing is released while the process goes down).
    virtual ~GenericHashBase() = default;

    static constexpr std::uint64_t initialCapacity = 4; ///< capacity when new and after Clear

    /// The probe. Insert false: the carrier holding key, or the first free carrier of its probe
    /// sequence (test used). Insert true: grows first when count + 1 reaches 80 % of the capacity,
    /// then enters an absent key with a default value; created (if given) says whether it did.
    template <class Eq = HashDetail::PlainEqual>
    Carrier* find(std::uint64_t h, const Key& key, bool insert, bool* created = nullptr)
    {
        if (insert && static_cast<double>(count + 1) >= 0.8 * static_cast<double>(Capacity())) {
            if (Holds(&key)) { // the key of one of our own carriers: the growth would move it away
                const Key copy(key);
                return find<Eq>(h, copy, insert, created);
            }
            Resize(2 * Capacity());
        }
        const std::uint64_t capacity = Capacity();
        std::uint64_t i = SlotOf(h, capacity);
        for (;;) {
            Carrier& c = carriers[i];
            if (!c.used || (c.hash == h && HashDetail::KeysEqual<Eq>(c.key, key)))
                break;
            if (++i == capacity)
                i = 0;
        }
        Carrier* c = &carriers[i];
        if (insert && !c->used) {
            c->hash = h;
            if constexpr (KeyStrategy::transfers) {
                Key copy(key); // the caller's key is never changed
                KeyStrategy::Move(c->key, copy);
            } else {
                KeyStrategy::Assign(c->key, key);
            }
            if constexpr (Carrier::hasValue)
                c->ConstructValue();
            c->used = true;
            ++count;
            if (created)
                *created = true;
            if (count == capacity)
                QV_FATAL("hashtable overflow");
        } else if (created) {
            *created = false;
        }
        return c;
    }

    /// Removes the entry of a used carrier found by find, shifting the rest of its probe run
    /// back; may halve the table. A free carrier is left alone.
    void EraseSlot(Carrier* carrier)
    {
        if (!carrier || !carrier->used)
            return;
        const std::uint64_t capacity = Capacity();
        std::uint64_t hole = static_cast<std::uint64_t>(carrier - carriers.pointer());
        std::uint64_t i = hole + 1 == capacity ? 0 : hole + 1;
        while (carriers[i].used) {
            const std::uint64_t home = SlotOf(carriers[i].hash, capacity);
            // Carrier i may fill the hole unless its home lies cyclically inside (hole, i].
            const bool mayMove = (i > hole && (home <= hole || home > i)) ||
                                 (i < hole && home <= hole && home > i);
            if (mayMove) {
                TransferIntoLive(carriers[hole], carriers[i]);
                hole = i;
            }
            if (++i == capacity)
                i = 0;
        }
        Carrier& last = carriers[hole];
        if constexpr (Carrier::hasValue)
            last.DestroyValue();
        last.used = false;
        ResetFreedKey(last);
        --count;
        if (static_cast<double>(count) < 0.2 * static_cast<double>(capacity) && capacity > initialCapacity)
            Resize(capacity / 2);
    }

    /// Re-places every used carrier, in index order, into n fresh carriers by its stored hash.
    /// A capacity that could not hold every entry with a free slot left (n <= Count(), including
    /// 0) or the all-ones value is refused: it would leave probes without an end.
    /// The new carriers are allocated before the old ones are given up, and a key or value copy
    /// that throws half-way gives back what was already carried over: on any failure the table
    /// is left as it was.
    void Resize(std::uint64_t n)
    {
        QV_ASSERT(n > count && n != ~0ull);
        if (n <= count || n == ~0ull)
            return;
        Carriers old(n);
        old.swap(carriers); // old now holds the old carriers, carriers the n fresh ones
        if constexpr (!carryMayThrow) {
            for (std::uint64_t j = 0; j < old.Count(); ++j)
                if (old[j].used)
                    CarryOver(carriers[FreeSlotFor(old[j].hash)], old[j], old[j].hash);
        } else {
            // While carrying, a new carrier's hash field holds the index of the old carrier it came
            // from, so a failure can hand every transferred key and value back.
            try {
                for (std::uint64_t j = 0; j < old.Count(); ++j) {
                    if (!old[j].used)
                        continue;
                    CarryOver(carriers[FreeSlotFor(old[j].hash)], old[j], j);
                }
            } catch (...) {
                for (Carrier& to : carriers)
                    if (to.used)
                        GiveBack(old[to.hash], to);
                carriers.swap(old);
                throw;
            }
            for (Carrier& to : carriers)
                if (to.used)
                    to.hash = old[to.hash].hash;
        }
        // The old carriers go with old; values relocated by bytes are plain, so nothing is
        // released twice.
    }

    /// Count 0, capacity back to 4, every value released. The four new carriers are allocated
    /// first, so an allocation failure leaves the table as it was.
    void Clear()
    {
        if (Capacity() != initialCapacity) {
            Carriers fresh(initialCapacity);
            carriers.Adopt(fresh);
        }
        count = 0;
        for (std::uint64_t i = 0; i < initialCapacity; ++i) {
            Carrier& c = carriers[i];
            if (c.used) {
                if constexpr (Carrier::hasValue)
                    c.DestroyValue();
                c.used = false;
                ResetFreedKey(c);
            }
        }
    }

    std::uint64_t Count() const { return count; }              ///< used carriers
    bool IsEmpty() const { return count == 0; }                 ///< count is 0
    bool IsNotEmpty() const { return count != 0; }              ///< count is not 0
    std::uint64_t Capacity() const { return carriers.Count(); } ///< number of carriers

    /// Carrier i in storage order (i < Capacity(), unchecked); test used before reading it.
    const Carrier& CarrierAt(std::uint64_t i) const { return carriers[i]; }
    /// Carrier i in storage order; only the value of a used carrier may be changed.
    Carrier& CarrierAt(std::uint64_t i) { return carriers[i]; }
    const Carrier* begin() const { return carriers.pointer(); } ///< first carrier, storage order
    const Carrier* end() const { return carriers.pointer() + carriers.Count(); } ///< past the last carrier
    Carrier* begin() { return carriers.pointer(); }             ///< first carrier, storage order
    Carrier* end() { return carriers.pointer() + carriers.Count(); } ///< past the last carrier

    /// True when p points into this table's carriers (an argument that a growth would move).
    bool Holds(const void* p) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto first = reinterpret_cast<std::uintptr_t>(carriers.pointer());
        return first != 0 && at >= first && at - first < Capacity() * sizeof(Carrier);
    }

    /// Exchanges carriers and count with other.
    void swap(GenericHashBase& other) noexcept
    {
        carriers.swap(other.carriers);
        std::swap(count, other.count);
    }

protected:
    /// Carrying a key or value by copy may throw (swaps, hand-overs and byte copies do not).
    static constexpr bool carryMayThrow = HashDetail::CarryMayThrow<Carrier>();

    /// The first free carrier of the probe sequence of h (during a resize: keys are distinct).
    std::uint64_t FreeSlotFor(std::uint64_t h) const
    {
        const std::uint64_t capacity = Capacity();
        std::uint64_t i = SlotOf(h, capacity);
        while (carriers[i].used)
            if (++i == capacity)
                i = 0;
        return i;
    }

    /// Carries the used carrier from into the free carrier to: the value (constructed first),
    /// then the key; to gets the hash field given. to is used as soon as its value is built, so
    /// a failing key copy leaves nothing unowned.
    static void CarryOver(Carrier& to, Carrier& from, std::uint64_t hashField)
    {
        if constexpr (Carrier::hasValue)
            Carrier::ValueStrategy::Construct(to.valueStorage(), from.value());
        to.used = true;
        to.hash = hashField;
        KeyStrategy::Move(to.key, from.key);
    }

    /// Undoes CarryOver for the parts that were taken from the old carrier (swaps and hand-overs);
    /// copies left it untouched.
    static void GiveBack(Carrier& from, Carrier& to)
    {
        if constexpr (Carrier::hasValue && Carrier::ValueStrategy::transfers)
            Carrier::ValueStrategy::Move(from.value(), to.value());
        if constexpr (KeyStrategy::transfers)
            KeyStrategy::Move(from.key, to.key);
    }

    /// Gives a carrier that has just been freed a default key again, so that what its key owned
    /// (a shared object, a text block) goes with the entry instead of staying in the free slot.
    /// Plain keys own nothing and are left as they are.
    static void ResetFreedKey(Carrier& c)
    {
        if constexpr (!std::is_trivially_destructible_v<Key>) {
            Key fresh{};
            KeyStrategy::Move(c.key, fresh); // a swap hands the old key to fresh, which ends it
        }
    }

    /// h modulo capacity; a mask when the capacity is a power of two (always, unless resized
    /// to another size), which gives the same slot without a division.
    static std::uint64_t SlotOf(std::uint64_t h, std::uint64_t capacity)
    {
        return (capacity & (capacity - 1)) == 0 ? (h & (capacity - 1)) : h % capacity;
    }

    /// Carries the used carrier from into the used carrier to (value, then key, then hash).
    static void TransferIntoLive(Carrier& to, Carrier& from)
    {
        if constexpr (Carrier::hasValue)
            Carrier::ValueStrategy::Move(to.value(), from.value());
        KeyStrategy::Move(to.key, from.key);
        to.hash = from.hash;
        to.used = from.used;
    }

    Carriers carriers;   ///< the carriers; their count is the capacity
    std::uint64_t count; ///< used carriers
};

/// A table base that knows its hash functor.
template <class Carrier, class Hash> class ExtendedHashBase : public GenericHashBase<Carrier> {
    using Base = GenericHashBase<Carrier>;

public:
    using Key = typename Base::Key; ///< key type
    using HashFunctor = Hash;       ///< the hash functor

    /// The hash the table stores for key.
    static std::uint64_t HashOf(const Key& key) { return HashDetail::HashOf<Hash>(key); }

    /// find with this table's key equality.
    Carrier* find(std::uint64_t h, const Key& key, bool insert, bool* created = nullptr)
    {
        return Base::template find<Hash>(h, key, insert, created);
    }
    /// find of key with its hash.
    Carrier* find(const Key& key, bool insert, bool* created = nullptr)
    {
        return find(HashOf(key), key, insert, created);
    }
    /// The used carrier of key, or null.
    Carrier* Lookup(const Key& key)
    {
        Carrier* c = find(key, false);
        return c->used ? c : nullptr;
    }
    /// The used carrier of key, or null.
    const Carrier* Lookup(const Key& key) const { return const_cast<ExtendedHashBase*>(this)->Lookup(key); }
    /// The key is present.
    bool Contains(const Key& key) const { return Lookup(key) != nullptr; }
};

/// A map from K to V.
template <class K, class V, class Hash = StdHash, class KS = Strategy::Default, class VS = Strategy::Default>
class GenericHashTable : public ExtendedHashBase<THashTableCarrier<K, V, KS, VS>, Hash> {
    using Base = ExtendedHashBase<THashTableCarrier<K, V, KS, VS>, Hash>;

public:
    using Carrier = THashTableCarrier<K, V, KS, VS>; ///< one slot
    using Base::Contains;
    using Base::Lookup;

    /// Enters key with value when absent (true); a present key keeps its value (false).
    bool SetNew(const K& key, const V& value)
    {
        if (this->Holds(&value)) { // a value of this table: entering the key may move it
            const V copy(value);
            return SetNew(key, copy);
        }
        bool created = false;
        Carrier* c = this->find(key, true, &created);
        if (created)
            c->value() = value;
        return created;
    }
    /// Enters key if absent, then assigns value.
    void Set(const K& key, const V& value)
    {
        if (this->Holds(&value)) { // a value of this table: entering the key may move it
            const V copy(value);
            this->find(key, true)->value() = copy;
            return;
        }
        this->find(key, true)->value() = value;
    }
    /// The value of key, entered with a default value when absent (created says which).
    V& Enter(const K& key, bool* created = nullptr) { return this->find(key, true, created)->value(); }
    /// The value of key, entered with a default value when absent.
    V& operator[](const K& key) { return Enter(key); }

    /// Copies the value of key into out (true); false and out untouched when absent.
    bool Query(const K& key, V& out) const
    {
        const Carrier* c = Lookup(key);
        if (!c)
            return false;
        out = c->value();
        return true;
    }
    /// The value of key, or null when absent.
    V* QueryPointer(const K& key)
    {
        Carrier* c = Lookup(key);
        return c ? &c->value() : nullptr;
    }
    /// The value of key, or null when absent.
    const V* QueryPointer(const K& key) const
    {
        const Carrier* c = Lookup(key);
        return c ? &c->value() : nullptr;
    }
    /// The value of a key that must be present; its absence is a fatal assertion.
    V& require(const K& key)
    {
        V* ptr = QueryPointer(key);
        QV_ASSERT_NOT_NULL(ptr);
        if (!ptr)
            throw Except::Program::ParameterFault(QV_HERE, "required key is absent");
        return *ptr;
    }
    /// The value of a key that must be present; its absence is a fatal assertion.
    const V& require(const K& key) const { return const_cast<GenericHashTable*>(this)->require(key); }

    /// Removes key; false when it was absent.
    bool Unset(const K& key)
    {
        Carrier* c = Lookup(key);
        if (!c)
            return false;
        this->EraseSlot(c);
        return true;
    }
    /// Copies the value of key out, then removes it; false when absent.
    bool UnsetAndGet(const K& key, V& out)
    {
        Carrier* c = Lookup(key);
        if (!c)
            return false;
        out = c->value();
        this->EraseSlot(c);
        return true;
    }
    /// The same as UnsetAndGet.
    bool QueryAndUnset(const K& key, V& out) { return UnsetAndGet(key, out); }
};

/// A set of K.
template <class K, class Hash = StdHash, class S = Strategy::Default>
class GenericHashSet : public ExtendedHashBase<THashSetCarrier<K, S>, Hash> {
public:
    using Carrier = THashSetCarrier<K, S>; ///< one slot

    /// Enters key; true when it was absent.
    bool Insert(const K& key)
    {
        bool created = false;
        this->find(key, true, &created);
        return created;
    }
    /// Removes key; false when it was absent.
    bool Unset(const K& key)
    {
        Carrier* c = this->Lookup(key);
        if (!c)
            return false;
        this->EraseSlot(c);
        return true;
    }
};

/// A map whose values are owned objects of T (held by pointer). The object of an entry is deleted
/// when the entry goes: on Unset, on Clear, when Set replaces it by another object, and with the
/// table (whether or not the process is going down). UnsetAndGet hands the object to the caller.
/// The table it is built on is a private base: no reference to a plain table, and none of the
/// table's own removal or probe paths (EraseSlot, find, Resize, Enter), can reach its entries, so
/// no entry leaves without its object. Reading is by the const operations below.
template <class K, class T, class Hash = StdHash, class S = Strategy::Default>
class GenericHashContainer : private GenericHashTable<K, T*, Hash, S, Strategy::Primitive> {
    using Base = GenericHashTable<K, T*, Hash, S, Strategy::Primitive>;

public:
    using Carrier = typename Base::Carrier; ///< one slot; its value is the owned object's address
    using Key = K;                          ///< key type

    GenericHashContainer() = default;
    /// Deletes the object of every used carrier, then the carriers go.
    ~GenericHashContainer() override { DeleteObjects(); }

    using Base::Capacity;
    using Base::Contains;
    using Base::Count;
    using Base::HashOf;
    using Base::IsEmpty;
    using Base::IsNotEmpty;
    using Base::Query;
    using Base::QueryAndUnset;
    using Base::UnsetAndGet;

    /// Enters key with object and takes it over (true); a present key keeps its object and the
    /// caller keeps object (false).
    bool SetNew(const K& key, T* object) { return Base::SetNew(key, object); }
    /// Enters key with object, or replaces the object of a present key (the old one is deleted).
    void Set(const K& key, T* object)
    {
        T*& slot = Base::Enter(key);
        if (slot != object)
            delete slot;
        slot = object;
    }
    /// Removes key and deletes its object; false when absent.
    bool Unset(const K& key)
    {
        T* object = nullptr;
        if (!Base::UnsetAndGet(key, object))
            return false;
        delete object;
        return true;
    }
    /// Deletes every object; count 0, capacity 4.
    void Clear()
    {
        DeleteObjects();
        Base::Clear();
    }
    /// Exchanges entries (and so the ownership of their objects) with other.
    void swap(GenericHashContainer& other) noexcept { Base::swap(other); }

    /// The used carrier of key, or null.
    const Carrier* Lookup(const K& key) const { return Base::Lookup(key); }
    /// The object pointer of key, or null when absent.
    T* const* QueryPointer(const K& key) const { return Base::QueryPointer(key); }
    /// The object of a key that must be present; its absence is a fatal assertion.
    T* require(const K& key) const { return Base::require(key); }
    /// Carrier i in storage order (i < Capacity(), unchecked); test used before reading it.
    const Carrier& CarrierAt(std::uint64_t i) const { return Base::CarrierAt(i); }
    const Carrier* begin() const { return Base::begin(); } ///< first carrier, storage order
    const Carrier* end() const { return Base::end(); }     ///< past the last carrier

private:
    /// Deletes the objects and leaves null pointers in their entries.
    void DeleteObjects()
    {
        for (auto& c : static_cast<Base&>(*this))
            if (c.used) {
                delete c.value();
                c.value() = nullptr;
            }
    }
};

/// Owned objects keyed by 8-bit strings.
template <class T> using HashContainer = GenericHashContainer<StringTemplate<char>, T, StdHash, Strategy::Swap>;
/// Owned objects keyed by addresses.
template <class T> using PointerContainer = GenericHashContainer<const void*, T, StdHash, Strategy::Primitive>;
/// Values keyed by 64-bit numbers.
template <class V, class S = Strategy::Default>
using IndexTable = GenericHashTable<unsigned long long, V, StdHash, Strategy::Primitive, S>;
/// Values keyed by 8-bit strings.
template <class V, class S = Strategy::Default>
using StringTable = GenericHashTable<StringTemplate<char>, V, StdHash, Strategy::Swap, S>;
/// Values keyed by addresses.
template <class V, class S = Strategy::Default>
using PointerTable = GenericHashTable<const void*, V, StdHash, Strategy::Primitive, S>;
