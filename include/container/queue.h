// queue.h - the library's first-in, first-out queue: a ring buffer over an array of slots.
//
// Queue<T,S> keeps its elements in an Array of QueueElement<T,S> (the Adopt strategy: growing
// hands the new block over without copying slots). The live elements run from head up to, not
// including, tail, wrapping at the end of the array; a queue of capacity C holds at most C - 1.
// When an Append finds the queue full it doubles the capacity (0, 2, 4, 8, ...) and lays the
// elements out in order from the array start. Elements travel by the strategy S (as in every
// container: Primitive, Copy, Swap or Adopt). Append, Pop and EraseFirst are constant time.
//
// A slot's value is alive only while its used flag is set; slots between tail and head hold no
// constructed value. The queue has no serial form: its slots may hold pointers and its order lives
// in head and tail, so writing the raw slot array would be meaningless (the array base is private).
// Nothing here locks; the owner serialises access.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "include/container/array.h"
#include "include/container/strategy.h"

/// One slot of a queue: room for a value and the flag that says the value is alive.
template <class T, class S> class QueueElement {
public:
    QueueElement() : used(false) {}
    QueueElement(const QueueElement&) = delete;
    QueueElement& operator=(const QueueElement&) = delete;
    /// Destroys the value if it is alive.
    ~QueueElement() { Clear(); }

    bool IsUsed() const { return used; } ///< the value is alive
    T& Value() { return *std::launder(reinterpret_cast<T*>(storage)); }             ///< the live value
    const T& Value() const { return *std::launder(reinterpret_cast<const T*>(storage)); } ///< the live value
    T* Storage() { return reinterpret_cast<T*>(storage); } ///< the raw room for the value

    /// Default-constructs the value and sets the flag (the slot must be unused).
    T& Construct()
    {
        ::new (static_cast<void*>(storage)) T();
        used = true;
        return Value();
    }
    /// Builds the value from source by the strategy and sets the flag (the slot must be unused).
    void ConstructFrom(T& source)
    {
        S::Construct(Storage(), source);
        used = true;
    }
    /// Destroys the value if it is alive and clears the flag.
    void Clear()
    {
        if (used) {
            Value().~T();
            used = false;
        }
    }
    /// Clears the flag of a slot that holds no value (a slot whose value was carried away by bytes).
    void MarkUnused() { used = false; }

private:
    alignas(T) unsigned char storage[sizeof(T)]; ///< the value while used is set
    bool used;                                   ///< the value is alive
};

/// First-in, first-out ring queue that doubles when full.
template <class T, class S = Strategy::Default>
class Queue : private Array<QueueElement<T, S>, Strategy::Adopt> {
    using Slot = QueueElement<T, S>;
    using Slots = Array<Slot, Strategy::Adopt>;

public:
    using ElementStrategy = S; ///< how elements travel into fresh slots

    /// An empty queue without element array.
    Queue() : head(nullptr), tail(nullptr), slotEnd(nullptr) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    /// Destroys the remaining elements from head to tail, then the element array.
    ~Queue() override
    {
        while (head != tail) {
            head->Clear();
            Advance(head);
        }
    }

    /// The slot value for a new last element, default-constructed; the caller fills it.
    /// Grows the queue first when it is full.
    T& Append()
    {
        // Without an array every pointer is null: that counts as full.
        Slot* next = this->data ? Next(tail) : head;
        if (next == head) {
            Grow();
            next = tail + 1;
        }
        Slot* result = tail;
        tail = next;
        return result->Construct();
    }
    /// Appends a copy of value. A value that lies in this queue's own slots is copied out first:
    /// the growth that Append may run would move it.
    void Append(const T& value)
    {
        if (Holds(&value)) {
            const T copy(value);
            S::Assign(Append(), copy);
            return;
        }
        S::Assign(Append(), value);
    }

    /// Removes the head element and returns its value (taken out by the strategy); an empty
    /// queue returns a default value and changes nothing.
    T Pop()
    {
        T result{};
        if (head == tail)
            return result;
        S::Move(result, head->Value());
        ReleaseMoved(*head);
        Advance(head);
        return result;
    }

    /// Removes the head element without returning it; nothing on an empty queue.
    void EraseFirst()
    {
        if (head == tail)
            return;
        head->Clear();
        Advance(head);
    }

    /// The oldest element (the queue must not be empty).
    T& First() { return head->Value(); }
    /// The oldest element (the queue must not be empty).
    const T& First() const { return head->Value(); }

    /// Exchanges elements, slots and order with other in constant time, so a queue held inside
    /// an element travels by the Swap strategy.
    void swap(Queue& other) noexcept
    {
        Slots::swap(other);
        std::swap(head, other.head);
        std::swap(tail, other.tail);
        std::swap(slotEnd, other.slotEnd);
    }

    /// Number of elements: tail - head, plus the capacity when tail lies before head.
    std::uint64_t Count() const
    {
        const std::uint64_t span = static_cast<std::uint64_t>(tail - head);
        return tail < head ? span + this->Capacity() : span;
    }
    bool IsEmpty() const { return head == tail; }    ///< head = tail
    bool IsNotEmpty() const { return head != tail; } ///< head != tail

    /// Number of slots (the queue holds at most one fewer).
    std::uint64_t Capacity() const { return Slots::Count(); }
    /// Slot index of the head (0 without array).
    std::uint64_t HeadIndex() const { return head ? static_cast<std::uint64_t>(head - this->data) : 0; }
    /// Slot index of the tail (0 without array).
    std::uint64_t TailIndex() const { return tail ? static_cast<std::uint64_t>(tail - this->data) : 0; }
    /// Element i counted from the head (i < Count(), unchecked).
    T& operator[](std::uint64_t i) { return SlotAt(i)->Value(); }
    /// Element i counted from the head (i < Count(), unchecked).
    const T& operator[](std::uint64_t i) const { return const_cast<Queue*>(this)->SlotAt(i)->Value(); }

private:
    /// True when p points into the slot array.
    bool Holds(const void* p) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto first = reinterpret_cast<std::uintptr_t>(this->data);
        return first != 0 && at >= first && at - first < Capacity() * sizeof(Slot);
    }
    /// The slot after p, wrapping at the end of the array.
    Slot* Next(Slot* p) const
    {
        Slot* n = p + 1;
        return n == slotEnd ? this->data : n;
    }
    void Advance(Slot*& p) const { p = Next(p); } ///< moves p one slot on, wrapping
    /// The slot of element i counted from the head.
    Slot* SlotAt(std::uint64_t i)
    {
        const std::uint64_t at = (HeadIndex() + i) % Capacity();
        return this->data + at;
    }

    /// Frees a slot whose value was just carried elsewhere. A byte copy relocates the value, so
    /// the source must not be destroyed a second time; every other strategy leaves a live source.
    static void ReleaseMoved(Slot& slot)
    {
        if constexpr (S::isPrimitive)
            slot.MarkUnused();
        else
            slot.Clear();
    }

    /// Doubles the capacity (2 from none) and moves the elements in order to the array start.
    /// The new array is allocated before anything moves, and the old slots are released only
    /// once every element has arrived: a failing allocation or element copy leaves the queue
    /// unchanged (values already swapped or handed over are carried back).
    void Grow()
    {
        const std::uint64_t oldCapacity = Capacity();
        const std::uint64_t newCapacity = oldCapacity ? 2 * oldCapacity : 2;
        Slots fresh(newCapacity);
        Slot* to = fresh.pointer();
        try {
            for (Slot* from = head; from != tail; Advance(from), ++to)
                if (from->IsUsed())
                    to->ConstructFrom(from->Value());
        } catch (...) {
            if constexpr (S::transfers) {
                Slot* from = head;
                for (Slot* back = fresh.pointer(); back != to; Advance(from), ++back)
                    if (back->IsUsed())
                        S::Move(from->Value(), back->Value());
            }
            throw; // fresh goes with the copies it holds
        }
        for (Slot* from = head; from != tail; Advance(from))
            ReleaseMoved(*from);
        this->Adopt(fresh);
        head = this->data;
        tail = oldCapacity ? this->data + (oldCapacity - 1) : this->data;
        slotEnd = this->data + newCapacity;
    }

    Slot* head;    ///< the oldest element (next to leave)
    Slot* tail;    ///< the slot the next appended element will occupy
    Slot* slotEnd; ///< one past the last slot of the element array
};
