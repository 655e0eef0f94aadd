// linked_list.h - LinkedList: a circular doubly linked list with a sentinel that owns its elements.
//
// Each element sits in a carrier of its own (next, previous, the element), so an element never
// moves once appended: pointers to it stay valid until it is removed with the list. New elements
// are appended at the end; Clear and the destructor delete every carrier and element. Swapping two
// lists exchanges their contents and re-points both sentinels.
//
// Invariants:
//  1. An empty list's sentinel points at itself both ways (swap asserts this of empty lists).
//  2. count is the number of carriers between the sentinel's next and the sentinel.
// A list is used by one thread at a time.
#pragma once

#include <cstdint>
#include <utility>

#include "include/except/assert.h"

/// One link of a LinkedList: its neighbours and the element it owns.
template <class T> struct LinkedCarrier {
    LinkedCarrier* next = nullptr; ///< following carrier (the sentinel after the last)
    LinkedCarrier* prev = nullptr; ///< preceding carrier (the sentinel before the first)
    T* element = nullptr;          ///< the owned element; null only in the sentinel
};

/// A circular doubly linked list with a sentinel; owns its carriers and their elements.
template <class T> class LinkedList {
public:
    using Carrier = LinkedCarrier<T>; ///< one link

    /// Iterates the elements in list order.
    class Iterator {
    public:
        explicit Iterator(Carrier* c) : at(c) {}
        T& operator*() const { return *at->element; }   ///< the element
        T* operator->() const { return at->element; }   ///< the element
        Iterator& operator++() { at = at->next; return *this; } ///< the next element
        bool operator!=(const Iterator& o) const { return at != o.at; } ///< not the same position
        bool operator==(const Iterator& o) const { return at == o.at; } ///< the same position

    private:
        Carrier* at; ///< the current carrier
    };

    LinkedList() { pivot.next = pivot.prev = &pivot; }
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;
    virtual ~LinkedList() { Clear(); }

    /// Appends a carrier for element (taken over) at the end and returns it.
    Carrier* Append(T* element)
    {
        Carrier* c = new Carrier;
        c->element = element;
        c->prev = pivot.prev;
        c->next = &pivot;
        pivot.prev->next = c;
        pivot.prev = c;
        ++count;
        lastAppended = c;
        return c;
    }

    /// Destroys every carrier and element.
    void Clear()
    {
        Carrier* c = pivot.next;
        while (c != &pivot) {
            Carrier* next = c->next;
            delete c->element;
            delete c;
            c = next;
        }
        pivot.next = pivot.prev = &pivot;
        count = 0;
        lastAppended = nullptr;
    }

    /// Exchanges the contents of two lists and re-points both sentinels.
    void swap(LinkedList& other)
    {
        if (count == 0) {
            QV_ASSERT_EQ(&pivot, pivot.next);
            QV_ASSERT_EQ(&pivot, pivot.prev);
        }
        if (other.count == 0) {
            QV_ASSERT_EQ(&other.pivot, other.pivot.next);
            QV_ASSERT_EQ(&other.pivot, other.pivot.prev);
        }
        std::swap(pivot.next, other.pivot.next);
        std::swap(pivot.prev, other.pivot.prev);
        std::swap(count, other.count);
        std::swap(lastAppended, other.lastAppended);
        Repoint();
        other.Repoint();
    }

    std::uint64_t Count() const { return count; }        ///< number of elements
    bool IsEmpty() const { return count == 0; }           ///< no element
    bool IsNotEmpty() const { return count != 0; }        ///< at least one element
    Carrier* LastAppended() const { return lastAppended; } ///< the carrier appended last, or null
    Iterator begin() { return Iterator(pivot.next); }      ///< the first element
    Iterator end() { return Iterator(&pivot); }            ///< past the last element
    Iterator begin() const { return Iterator(pivot.next); } ///< the first element
    Iterator end() const { return Iterator(const_cast<Carrier*>(&pivot)); } ///< past the last element

protected:
    /// After a swap: the neighbours of the sentinel point back at this list's own sentinel.
    void Repoint()
    {
        if (count == 0) {
            pivot.next = pivot.prev = &pivot;
        } else {
            pivot.next->prev = &pivot;
            pivot.prev->next = &pivot;
        }
    }

    Carrier pivot;                    ///< the sentinel: next is the first, prev the last carrier
    std::uint64_t count = 0;          ///< number of elements
    Carrier* lastAppended = nullptr;  ///< the carrier appended last
};
