// vector.h - small null-terminated vectors: List::Vector<T> and List::ReferenceVector<T>.
//
// A Vector always keeps a terminating empty value (a null pointer for pointer vectors) in the slot
// after its last element; its capacity counts the slots including that one and starts at 2. When
// an append fills the last slot of the storage, the capacity doubles (new block, values copied,
// old block freed). A ReferenceVector<T> is a Vector<T*> that never owns what its pointers point
// to: neither Clear nor the destructor touches the objects. Allocation failure is the platform's
// out-of-memory exception (std::bad_alloc). Nothing here locks.
#pragma once

#include <cstdint>
#include <new>

namespace List {

/// A growable vector of plain values with a terminating empty value after the last.
template <class T> class Vector {
public:
    Vector() : slots(new T[2]()), capacity(2), count(0) {}
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    /// Releases the storage only; pointed-to objects are not touched.
    ~Vector() { delete[] slots; }

    /// Stores value in the terminating slot, grows when that was the storage's last slot, and
    /// terminates again after it. Returns value.
    T Append(T value)
    {
        if (count + 1 == capacity) {
            T* block = new T[2 * capacity]();
            for (std::uint64_t i = 0; i < count; ++i)
                block[i] = slots[i];
            delete[] slots;
            slots = block;
            capacity *= 2;
        }
        slots[count++] = value;
        slots[count] = T();
        return value;
    }

    /// Removes and returns the last value (the empty value when there is none).
    T Pop()
    {
        if (count == 0)
            return T();
        T value = slots[--count];
        slots[count] = T();
        return value;
    }

    /// Removes the first occurrence of value; the later values move up one place. False, and
    /// nothing changes, when value is not there.
    bool Remove(T value)
    {
        for (std::uint64_t i = 0; i < count; ++i) {
            if (slots[i] != value)
                continue;
            for (std::uint64_t j = i + 1; j <= count; ++j)
                slots[j - 1] = slots[j];
            --count;
            return true;
        }
        return false;
    }

    /// Empties the vector: storage below 5 slots is kept, otherwise replaced by 2 fresh slots.
    void Clear()
    {
        if (capacity >= 5) {
            T* block = new T[2]();
            delete[] slots;
            slots = block;
            capacity = 2;
        }
        count = 0;
        slots[0] = T();
    }

    std::uint64_t Count() const { return count; }           ///< number of values
    std::uint64_t Capacity() const { return capacity; }     ///< slots, the terminating one included
    bool IsEmpty() const { return count == 0; }             ///< no values
    bool IsNotEmpty() const { return count != 0; }          ///< at least one value
    T& operator[](std::uint64_t i) { return slots[i]; }             ///< value i, unchecked
    const T& operator[](std::uint64_t i) const { return slots[i]; } ///< value i, unchecked
    T Last() const { return count ? slots[count - 1] : T(); }      ///< the last value, or empty
    const T* pointer() const { return slots; }              ///< the values, terminated

protected:
    T* slots;               ///< the values and the terminating empty value
    std::uint64_t capacity; ///< slots allocated
    std::uint64_t count;    ///< values stored
};

/// A vector of pointers to objects it does not own.
template <class T> class ReferenceVector : public Vector<T*> {
public:
    ReferenceVector() = default;
};

} // namespace List
