// seeingTable.cpp - the seen entities of one faction, listed by coarse cell (see seeingTable.h).
#include "shared/objects/seeingTable.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/worldEntity.h"
#include "shared/sphereGrid/grid_access.h"

namespace Objects {

namespace {

/// Every live table, so that a move reaches each (promise 2). Never destroyed: a table held by
/// a static (the Nexus faction's sight) may end after every function's statics.
std::vector<SeeingTable*>& LiveTables()
{
    static std::vector<SeeingTable*>* tables = new std::vector<SeeingTable*>;
    return *tables;
}

constexpr std::uint32_t outside = Grid::coarseCellCount; ///< the list of cells outside the grid

} // namespace

// A null key hashes to 0 instead of being dereferenced. Enter and Unset accept one too: it gets an
// entry in the table proper but no node, so the lists never hold it.
std::uint64_t SightEntityHash::hash(const std::shared_ptr<WorldEntity>& entity)
{
    return entity ? entity->id.Hash() : 0;
}

SeeingTable::SeeingTable()
{
    LiveTables().push_back(this);
}

SeeingTable::~SeeingTable()
{
    std::vector<SeeingTable*>& tables = LiveTables();
    tables.erase(std::find(tables.begin(), tables.end(), this));
}

// Folds each stackID from coarseCellCount upward onto the one extra list, so the result is a valid
// index into firstAt, which has coarseCellCount + 1 heads.
std::uint32_t SeeingTable::CellOf(const WorldEntity& e) const
{
    return e.location.stackID < outside ? e.location.stackID : outside;
}

void SeeingTable::Link(std::uint32_t n)
{
    // The heads are allocated at the first link. Until then firstAt has size 0, which ForEachAt
    // answers by calling nothing.
    if (firstAt.empty())
        firstAt.assign(outside + 1, none);
    Node& node = nodes[n];
    node.previous = none;
    node.next = firstAt[node.cell];
    if (node.next != none)
        nodes[node.next].previous = n;
    firstAt[node.cell] = n;
}

// Needs node.cell to be still the list the node is in, because a first node is taken out through
// firstAt[node.cell]. Relocate therefore unlinks before it writes the new cell.
void SeeingTable::Unlink(std::uint32_t n)
{
    const Node& node = nodes[n];
    if (node.previous != none)
        nodes[node.previous].next = node.next;
    else
        firstAt[node.cell] = node.next;
    if (node.next != none)
        nodes[node.next].previous = node.previous;
}

void SeeingTable::MarkNode(std::uint32_t n)
{
    if (nodes[n].uncheckedAt != none)
        return;
    nodes[n].uncheckedAt = static_cast<std::uint32_t>(unchecked.size());
    unchecked.push_back(n);
}

SeeingTable::Level& SeeingTable::Enter(const Entity& e)
{
    bool created = false;
    Level& level = table.Enter(e, &created);
    if (created && e) {
        std::uint32_t n;
        if (freeNodes.empty()) {
            n = static_cast<std::uint32_t>(nodes.size());
            nodes.emplace_back();
        } else {
            n = freeNodes.back();
            freeNodes.pop_back();
        }
        // The node's shared_ptr keeps the entity alive, so the bare address used as key in nodeOf
        // cannot be reused by another entity while the entry exists.
        nodes[n].entity = e;
        nodes[n].cell = CellOf(*e);
        nodes[n].uncheckedAt = none;
        Link(n);
        MarkNode(n);
        nodeOf.Enter(e.get()) = n;
    }
    return level;
}

bool SeeingTable::Unset(const Entity& e)
{
    if (!table.Unset(e))
        return false;
    std::uint32_t n = none;
    if (e && nodeOf.UnsetAndGet(e.get(), n)) {
        Unlink(n);
        Node& node = nodes[n];
        if (node.uncheckedAt != none) {
            // Fills the gap with the last element, so removal takes constant time. With unchecked
            // = {4, 7, 9}, erasing node 4 gives {9, 7} and node 9 records index 0. If the node is
            // itself last, the two writes change nothing.
            const std::uint32_t last = unchecked.back();
            unchecked[node.uncheckedAt] = last;
            nodes[last].uncheckedAt = node.uncheckedAt;
            unchecked.pop_back();
        }
        node = Node{};
        freeNodes.push_back(n);
    }
    return true;
}

void SeeingTable::Clear()
{
    table.Clear();
    nodeOf.Clear();
    nodes.clear();
    freeNodes.clear();
    std::fill(firstAt.begin(), firstAt.end(), none);
    unchecked.clear();
}

void SeeingTable::ForgetUnchecked()
{
    // The back-indices must be reset along with the list; a stale one would make MarkNode return
    // early and the entry would stay off the list.
    for (const std::uint32_t n : unchecked)
        nodes[n].uncheckedAt = none;
    unchecked.clear();
}

void SeeingTable::MarkUnchecked(const WorldEntity& e)
{
    std::uint32_t n = none;
    if (nodeOf.Query(&e, n))
        MarkNode(n);
}

void SeeingTable::Relocate(const WorldEntity& e)
{
    std::uint32_t n = none;
    if (!nodeOf.Query(&e, n))
        return;
    const std::uint32_t cell = CellOf(e);
    if (cell != nodes[n].cell) {
        Unlink(n);
        nodes[n].cell = cell;
        Link(n);
    }
    // Runs even when the coarse cell is the same, since a change of height alone can also change
    // what is seen.
    MarkNode(n);
}

void SeeingTable::NoteMoved(const WorldEntity& e)
{
    for (SeeingTable* t : LiveTables())
        t->Relocate(e);
}

} // namespace Objects
