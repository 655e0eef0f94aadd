// buffer.h - growable lists with spare capacity: Container::BasicBuffer, Buffer<T,N,S>, Buffer0<T,S>.
//
// The block comes from malloc and returns with free; slots between liveEnd and capacityEnd hold
// no live objects, so reserving room runs no constructors. When full, the capacity doubles (0, 4, 8,
// 16, ...) and the live elements are carried into the new block by the element strategy S, in
// order (plain elements of the Primitive strategy by realloc, which may keep the block). Allocation failures throw Container::BadAllocation (a std::bad_alloc whose text is
// "bad allocation"); a failure inside the constructor, Grow, Reserve or SetSize leaves the buffer
// with no block and no elements (the old elements are destroyed and their block freed). Buffers
// have no serial form and never lock; the owner serialises access.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "include/container/strategy.h"

namespace Container {

/// The allocation failure of buffers: std::bad_alloc with the text "bad allocation".
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override; ///< "bad allocation"
};

/// Throws BadAllocation.
[[noreturn]] void ThrowBadAllocation();

/// A growable list with capacity; S carries elements when the block is replaced or shifted.
template <class T, class S = Strategy::Default> class BasicBuffer {
public:
    using ElementStrategy = S; ///< the element strategy

    BasicBuffer() : first(nullptr), capacityEnd(nullptr), liveEnd(nullptr) {}
    /// A block of n slots (none for 0) and no elements.
    explicit BasicBuffer(std::uint64_t n) : first(nullptr), capacityEnd(nullptr), liveEnd(nullptr)
    {
        first = AllocateBlock(n); // on failure the pointers are still null
        capacityEnd = first + n;
        liveEnd = first;
    }
    /// An element-wise copy (capacity = the other's count, at least what Reserve gives).
    BasicBuffer(const BasicBuffer& other) : BasicBuffer() { AppendRange(other.first, other.Count()); }
    /// Takes over other's block; other is left without one.
    BasicBuffer(BasicBuffer&& other) noexcept : first(other.first), capacityEnd(other.capacityEnd), liveEnd(other.liveEnd)
    {
        other.first = other.capacityEnd = other.liveEnd = nullptr;
    }
    /// Replaces the content with a copy of other's.
    BasicBuffer& operator=(const BasicBuffer& other)
    {
        if (&other != this) {
            Clear();
            AppendRange(other.first, other.Count());
        }
        return *this;
    }
    /// Replaces the content with other's block; other is left without one.
    BasicBuffer& operator=(BasicBuffer&& other) noexcept
    {
        if (&other != this) {
            ReleaseStorage();
            first = other.first;
            capacityEnd = other.capacityEnd;
            liveEnd = other.liveEnd;
            other.first = other.capacityEnd = other.liveEnd = nullptr;
        }
        return *this;
    }
    /// Destroys the live elements in order and frees the block.
    virtual ~BasicBuffer() { ReleaseStorage(); }

    /// malloc of n * sizeof(T) bytes; null for n = 0. Throws BadAllocation on failure or overflow.
    static T* AllocateBlock(std::uint64_t n)
    {
        if (n == 0)
            return nullptr;
        std::uint64_t bytes;
        if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(sizeof(T)), &bytes) ||
            bytes > static_cast<std::uint64_t>(PTRDIFF_MAX))
            ThrowBadAllocation();
        void* block = std::malloc(static_cast<std::size_t>(bytes));
        if (!block)
            ThrowBadAllocation();
        return static_cast<T*>(block);
    }

    /// Makes room for one more element when the buffer is full (capacity doubles, 4 at first).
    void Grow()
    {
        if (liveEnd != capacityEnd)
            return;
        const std::uint64_t capacity = Capacity();
        std::uint64_t grown = 2 * capacity;
        if (grown < capacity)
            Fail();
        if (grown == 0)
            grown = 4;
        Relocate(grown);
    }

    /// Makes room for n more elements: the capacity doubles (from 4) until they fit.
    void Reserve(std::uint64_t n)
    {
        std::uint64_t c = Capacity() ? Capacity() : 4;
        std::uint64_t needed;
        if (__builtin_add_overflow(Count(), n, &needed))
            Fail();
        while (c < needed) {
            c *= 2;
            if (c > static_cast<std::uint64_t>(INT64_MAX))
                Fail();
        }
        if (c == Capacity())
            return;
        Relocate(c);
    }

    /// Appends a new last element carried from value by the strategy (Adopt and Swap take from it).
    T& Append(T& value)
    {
        if (liveEnd == capacityEnd && Holds(&value)) {
            const std::uint64_t at = static_cast<std::uint64_t>(&value - first);
            Grow();
            S::Construct(liveEnd, first[at]);
        } else {
            Grow();
            S::Construct(liveEnd, value);
        }
        return *liveEnd++;
    }
    /// Appends a copy of value.
    T& Append(const T& value)
    {
        if (liveEnd == capacityEnd && Holds(&value)) {
            const std::uint64_t at = static_cast<std::uint64_t>(&value - first);
            Grow();
            S::Construct(liveEnd, static_cast<const T&>(first[at]));
        } else {
            Grow();
            S::Construct(liveEnd, value);
        }
        return *liveEnd++;
    }
    /// Appends a temporary (moved in by Swap and Adopt, copied by Copy).
    T& Append(T&& value)
    {
        if (liveEnd == capacityEnd && Holds(&value)) {
            // One of our own elements: the growth moves it, so take it from its new place.
            const std::uint64_t at = static_cast<std::uint64_t>(&value - first);
            Grow();
            S::Construct(liveEnd, std::move(first[at]));
        } else {
            Grow();
            S::Construct(liveEnd, std::move(value));
        }
        return *liveEnd++;
    }

    /// Reserve (n), then copy-constructs the n values at the liveEnd in order.
    void AppendRange(const T* values, std::uint64_t n)
    {
        const bool inside = n && Holds(values);
        const std::uint64_t at = inside ? static_cast<std::uint64_t>(values - first) : 0;
        Reserve(n);
        if (inside)
            values = first + at;
        for (std::uint64_t i = 0; i < n; ++i) {
            S::Construct(liveEnd, values[i]);
            ++liveEnd;
        }
    }

    /// Removes element i, keeping the order of the rest; i at or past the liveEnd does nothing.
    void Erase(std::uint64_t i)
    {
        const std::uint64_t count = Count();
        if (i >= count)
            return;
        for (std::uint64_t j = i + 1; j < count; ++j)
            S::Move(first[j - 1], first[j]);
        --liveEnd;
        liveEnd->~T();
    }

    /// Erases the first element equal to x; false when there is none.
    bool FindAndErase(const T& x)
    {
        const std::uint64_t count = Count();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (first[i] == x) {
                Erase(i);
                return true;
            }
        }
        return false;
    }

    /// True when an element equals x.
    bool Contains(const T& x) const
    {
        for (const T* p = first; p != liveEnd; ++p)
            if (*p == x)
                return true;
        return false;
    }

    /// Destroys all live elements; the block is kept.
    void Clear()
    {
        DestroyRange(first, liveEnd);
        liveEnd = first;
    }

    /// Plain elements only: makes the buffer hold exactly n elements, content not kept.
    void SetSize(std::uint64_t n)
        requires std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>
    {
        if (Capacity() == n) {
            liveEnd = capacityEnd;
            return;
        }
        std::free(first);
        first = capacityEnd = liveEnd = nullptr;
        T* block = AllocateBlock(n);
        first = block;
        capacityEnd = liveEnd = block + n;
    }

    /// Destroys the live elements in order and frees the block; the buffer is left without one.
    void ReleaseStorage()
    {
        DestroyRange(first, liveEnd);
        std::free(first);
        first = capacityEnd = liveEnd = nullptr;
    }

    T* pointer() { return first; }                            ///< the first element (null without block)
    const T* pointer() const { return first; }                ///< the first element (null without block)
    std::uint64_t Count() const { return static_cast<std::uint64_t>(liveEnd - first); }            ///< live elements
    std::uint64_t Capacity() const { return static_cast<std::uint64_t>(capacityEnd - first); } ///< slots
    bool IsEmpty() const { return liveEnd == first; }             ///< no live element
    bool IsNotEmpty() const { return liveEnd != first; }          ///< at least one live element
    T& operator[](std::uint64_t i) { return first[i]; }             ///< element i, unchecked
    const T& operator[](std::uint64_t i) const { return first[i]; } ///< element i, unchecked
    T& Last() { return liveEnd[-1]; }                             ///< the last element, unchecked
    const T& Last() const { return liveEnd[-1]; }                 ///< the last element, unchecked
    T* begin() { return first; }                              ///< first element, for range loops
    T* end() { return liveEnd; }                              ///< past the last live element
    const T* begin() const { return first; }                  ///< first element, for range loops
    const T* end() const { return liveEnd; }                  ///< past the last live element

protected:
    T* first;       ///< first element, null when there is no block
    T* capacityEnd; ///< one past the last allocated slot
    T* liveEnd;         ///< one past the last live element

private:
    /// The strategy carries elements by their bytes and they need no destruction.
    static constexpr bool bytesRelocate =
        S::isPrimitive && std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>;

    /// True when p points at a live element of this buffer.
    bool Holds(const T* p) const { return first && p >= first && p < liveEnd; }

    static void DestroyRange(T* first, T* last)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (T* p = first; p != last; ++p)
                p->~T();
    }

    /// Empties the buffer (elements destroyed, block freed) and throws BadAllocation.
    [[noreturn]] void Fail()
    {
        ReleaseStorage();
        ThrowBadAllocation();
    }

    /// Moves the live elements into a new block of capacity slots, in order, by the strategy.
    void Relocate(std::uint64_t capacity)
    {
        const std::uint64_t count = Count();
        if constexpr (bytesRelocate) {
            // Byte copies of plain elements: realloc carries them, in place when it can (a large
            // block is remapped rather than copied).
            std::uint64_t bytes;
            if (__builtin_mul_overflow(capacity, static_cast<std::uint64_t>(sizeof(T)), &bytes) ||
                bytes > static_cast<std::uint64_t>(PTRDIFF_MAX))
                Fail();
            void* grown = std::realloc(first, static_cast<std::size_t>(bytes));
            if (!grown)
                Fail();
            first = static_cast<T*>(grown);
            capacityEnd = first + capacity;
            liveEnd = first + count;
            return;
        }
        T* block;
        try {
            block = AllocateBlock(capacity);
        } catch (...) {
            ReleaseStorage();
            throw;
        }
        std::uint64_t moved = 0;
        try {
            for (; moved < count; ++moved)
                S::Construct(block + moved, first[moved]);
        } catch (...) {
            DestroyRange(block, block + moved);
            std::free(block);
            ReleaseStorage();
            throw;
        }
        DestroyRange(first, liveEnd);
        std::free(first);
        first = block;
        capacityEnd = block + capacity;
        liveEnd = block + count;
    }
};

/// A buffer that starts with a block of N slots.
template <class T, std::uint64_t N, class S = Strategy::Default> class Buffer : public BasicBuffer<T, S> {
public:
    Buffer() : BasicBuffer<T, S>(N) {}
};

/// A buffer that starts without a block.
template <class T, class S = Strategy::Default> class Buffer0 : public Buffer<T, 0, S> {
public:
    Buffer0() = default;
};

} // namespace Container
