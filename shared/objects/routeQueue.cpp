// routeQueue.cpp - the sorted ring of the route searches (see routeQueue.h).
#include "shared/objects/routeQueue.h"

#include "include/except/assert.h"

namespace Objects {

namespace {

/// The smallest power of two of at least capacity, and at least 2 (invariants 2 and 3).
std::uint64_t RingSize(std::uint64_t capacity)
{
    std::uint64_t size = 2;
    while (size < capacity)
        size *= 2;
    return size;
}

} // namespace

RouteQueue::RouteQueue(std::uint64_t capacity) : nodes(RingSize(capacity)), priorities(nodes.size()) {}

void RouteQueue::Insert(std::uint64_t node, std::int32_t priority)
{
    const std::uint64_t n = Count();
    // The first entry whose priority is lower than the new one (invariant 1 makes the test
    // monotone along the ring).
    std::uint64_t lo = 0;
    std::uint64_t hi = n;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (PriorityAt(mid) < priority)
            hi = mid;
        else
            lo = mid + 1;
    }
    const std::uint64_t at = lo;
    const std::uint64_t capacity = Capacity();

    if (n == capacity - 1) {
        // Full (invariant 2): everything moves in order to the start of arrays twice the size.
        std::vector<std::uint64_t> freshNodes(2 * capacity);
        std::vector<std::int32_t> freshPriorities(2 * capacity);
        std::uint64_t to = 0;
        for (std::uint64_t i = 0; i < at; ++i, ++to) {
            freshNodes[to] = NodeAt(i);
            freshPriorities[to] = PriorityAt(i);
        }
        freshNodes[to] = node;
        freshPriorities[to] = priority;
        ++to;
        for (std::uint64_t i = at; i < n; ++i, ++to) {
            freshNodes[to] = NodeAt(i);
            freshPriorities[to] = PriorityAt(i);
        }
        nodes.swap(freshNodes);
        priorities.swap(freshPriorities);
        head = 0;
        tail = to; // the old capacity
        return;
    }

    if (n - at < at) {
        // The tail side is shorter: it moves one slot towards the tail.
        for (std::uint64_t i = n; i > at; --i) {
            nodes[Slot(i)] = nodes[Slot(i - 1)];
            priorities[Slot(i)] = priorities[Slot(i - 1)];
        }
        nodes[Slot(at)] = node;
        priorities[Slot(at)] = priority;
        tail = (tail + 1) & Mask();
    } else {
        // The head side moves one slot towards the head; the place moves back with it.
        head = (head - 1) & Mask();
        for (std::uint64_t i = 0; i < at; ++i) {
            nodes[Slot(i)] = nodes[Slot(i + 1)];
            priorities[Slot(i)] = priorities[Slot(i + 1)];
        }
        nodes[Slot(at)] = node;
        priorities[Slot(at)] = priority;
    }
}

std::uint64_t RouteQueue::Pop()
{
    QV_ASSERT(!IsEmpty());
    tail = (tail - 1) & Mask();
    return nodes[tail];
}

} // namespace Objects
