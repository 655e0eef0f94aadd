// seeingTable.h - the table of the foreign entities one faction sees, with their sight levels,
// that also finds its entries by the coarse cell their entity stands on.
//
// Purpose: when a sight sphere goes, only the entries whose column lost a count, and those not
// tested since they came in or moved, can have lost sight; this table lists both, so the sight
// rules need not test every entry.
//
// Promises:
//   1. The table proper (its walk in storage order, its levels, its layout) is exactly the
//      GenericHashTable it wraps: the same entries and erasures give the same storage order.
//   2. Every entry is listed under the coarse cell of its entity's location (cells outside the
//      grid share one list, never asked for); WorldEntity::SetLocation re-lists the entity in
//      every live table at once.
//   3. An entry is unchecked from its entry, and from every location change of its entity, until
//      ForgetUnchecked or TakeUnchecked; an erased entry leaves every list.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/container/hashtable.h"

namespace Objects {

class WorldEntity;

/// Keys of the sight tables: the entity itself, hashed by its id and never by its address, so a
/// walk over a table takes the same order in every run with the same ids.
struct SightEntityHash {
    static std::uint64_t hash(const std::shared_ptr<WorldEntity>& entity);
    static bool equal(const std::shared_ptr<WorldEntity>& a, const std::shared_ptr<WorldEntity>& b)
    {
        return a == b;
    }
};

/// The seen entities of one faction with their sight levels.
class SeeingTable {
public:
    using Entity = std::shared_ptr<WorldEntity>;
    using Level = std::uint64_t; ///< sight level: 1 for an ordinary appearance
    using Table = GenericHashTable<Entity, Level, SightEntityHash>;
    using Carrier = Table::Carrier;

    SeeingTable();
    ~SeeingTable();
    SeeingTable(const SeeingTable&) = delete;
    SeeingTable& operator=(const SeeingTable&) = delete;

    // ---- the table proper (promise 1) ----
    const Carrier* begin() const { return table.begin(); } ///< first carrier, storage order
    const Carrier* end() const { return table.end(); }     ///< past the last carrier
    std::uint64_t Count() const { return table.Count(); }
    bool Contains(const Entity& e) const { return table.Contains(e); }
    Level* QueryPointer(const Entity& e) { return table.QueryPointer(e); }
    const Level* QueryPointer(const Entity& e) const { return table.QueryPointer(e); }
    /// The level of e, entered at 0 (listed and unchecked) when absent.
    Level& Enter(const Entity& e);
    /// Removes e from the table and its lists; false when it was absent.
    bool Unset(const Entity& e);
    /// Empties the table and its lists.
    void Clear();

    // ---- the lists (promises 2 and 3) ----
    /// Calls f(entity) for every entry listed under coarse cell.
    template <class F> void ForEachAt(std::uint32_t cell, F&& f) const
    {
        if (cell >= firstAt.size())
            return;
        for (std::uint32_t n = firstAt[cell]; n != none; n = nodes[n].next)
            f(nodes[n].entity);
    }
    /// Calls f(entity) for every unchecked entry, then forgets them.
    template <class F> void TakeUnchecked(F&& f)
    {
        for (const std::uint32_t n : unchecked)
            f(nodes[n].entity);
        ForgetUnchecked();
    }
    /// Every entry is checked.
    void ForgetUnchecked();
    /// Makes e unchecked again when it is in the table.
    void MarkUnchecked(const WorldEntity& e);
    /// The entity's location changed: every live table re-lists it and marks it unchecked.
    static void NoteMoved(const WorldEntity& e);

private:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
    /// One entry's place in the lists.
    struct Node {
        Entity entity;
        std::uint32_t cell = 0;           ///< the list it is in: its entity's coarse cell, or outside
        std::uint32_t previous = none;    ///< in the cell's list
        std::uint32_t next = none;        ///< in the cell's list
        std::uint32_t uncheckedAt = none; ///< its index in unchecked
    };
    using NodeIndex = GenericHashTable<const WorldEntity*, std::uint32_t, StdHash, Strategy::Primitive,
                                       Strategy::Primitive>;

    std::uint32_t CellOf(const WorldEntity& e) const;
    void Link(std::uint32_t n);
    void Unlink(std::uint32_t n);
    void Relocate(const WorldEntity& e);
    void MarkNode(std::uint32_t n);

    Table table;
    NodeIndex nodeOf;                   ///< entity -> its node; by address, never walked
    std::vector<Node> nodes;            ///< free ones have no entity
    std::vector<std::uint32_t> freeNodes;
    std::vector<std::uint32_t> firstAt; ///< per coarse cell and one for outside: its first node
    std::vector<std::uint32_t> unchecked;
};

} // namespace Objects
