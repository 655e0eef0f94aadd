// routeQueue.h - the open list of every route search: a ring of (node, priority) entries kept
// sorted so that the cheapest entry is taken in constant time.
//
// Promises:
//   1. Pop answers the entry with the lowest priority; among equal priorities the one inserted
//      last (the searches expand the newest of equally cheap ways first, and their routes depend
//      on it).
//   2. Insert never drops or reorders entries already queued; a node may be queued any number of
//      times (a search re-inserts a node it reached more cheaply and leaves the older entry).
//   3. Insert finds its place by binary search and moves only the entries of the shorter side of
//      that place; a full ring doubles its capacity first.
//   4. Clear empties the queue and keeps its capacity, so a queue reused across searches
//      allocates only while it grows.
//
// Invariants:
//   1. From head to tail the priorities never increase.
//   2. The ring is empty exactly when head == tail and always keeps one slot free, so
//      Count() <= Capacity() - 1.
//   3. nodes and priorities have the same size, Capacity(), a power of two (slots are found by
//      masking, not by a division).
// Main thread only; each search makes its own queue.
#pragma once

#include <cstdint>
#include <vector>

namespace Objects {

/// The sorted circular queue of the route searches.
class RouteQueue {
public:
    static constexpr std::uint64_t initialCapacity = 1024;

    explicit RouteQueue(std::uint64_t capacity = initialCapacity);

    bool IsEmpty() const { return head == tail; }
    /// Entries queued.
    std::uint64_t Count() const { return (tail - head) & Mask(); }
    std::uint64_t Capacity() const { return nodes.size(); }
    /// Empties the queue, keeping its capacity (promise 4).
    void Clear() { head = tail = 0; }

    /// Queues node behind every entry of equal or higher priority (promises 2 and 3).
    void Insert(std::uint64_t node, std::int32_t priority);
    /// Takes the last entry: the lowest priority, the newest among equals (promise 1). The queue
    /// must not be empty.
    std::uint64_t Pop();
    /// The priority of entry i counted from the head (i < Count()).
    std::int32_t PriorityAt(std::uint64_t i) const { return priorities[Slot(i)]; }
    /// The node of entry i counted from the head (i < Count()).
    std::uint64_t NodeAt(std::uint64_t i) const { return nodes[Slot(i)]; }

private:
    std::uint64_t Mask() const { return nodes.size() - 1; }
    std::uint64_t Slot(std::uint64_t i) const { return (head + i) & Mask(); }

    std::vector<std::uint64_t> nodes;     ///< invariant 3
    std::vector<std::int32_t> priorities; ///< invariant 3
    std::uint64_t head = 0;               ///< slot of the first (highest) entry
    std::uint64_t tail = 0;               ///< slot after the last (lowest) entry
};

} // namespace Objects
