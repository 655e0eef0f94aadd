// buffer.h - growable lists with spare capacity: Container::BasicBuffer, Buffer<T,N,S>, Buffer0<T,S>.
//
// The block comes from malloc and returns with free; slots between end and capacityEnd hold no
// live objects, so reserving room runs no constructors. When full, the capacity doubles (0, 4, 8,
// 16, ...) and the live elements are carried into the new block by the element strategy S, in
// order. Allocation failures throw Container::BadAllocation (a std::bad_alloc whose text is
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

    BasicBuffer() : begin(nullptr), capacityEnd(nullptr), end(nullptr) {}
    /// A block of n slots (none for 0) and no elements.
    explicit BasicBuffer(std::uint64_t n) : begin(nullptr), capacityEnd(nullptr), end(nullptr)
    {
        begin = AllocateBlock(n); // on failure the pointers are still null
        capacityEnd = begin + n;
        end = begin;
    }
    /// An element-wise copy (capacity = the other's count, at least what Reserve gives).
    BasicBuffer(const BasicBuffer& other) : BasicBuffer() { AppendRange(other.begin, other.Count()); }
    /// Takes over other's block; other is left without one.
    BasicBuffer(BasicBuffer&& other) noexcept : begin(other.begin), capacityEnd(other.capacityEnd), end(other.end)
    {
        other.begin = other.capacityEnd = other.end = nullptr;
    }
    /// Replaces the content with a copy of other's.
    BasicBuffer& operator=(const BasicBuffer& other)
    {
        if (&other != this) {
            Clear();
            AppendRange(other.begin, other.Count());
        }
        return *this;
    }
    /// Replaces the content with other's block; other is left without one.
    BasicBuffer& operator=(BasicBuffer&& other) noexcept
    {
        if (&other != this) {
            ReleaseStorage();
            begin = other.begin;
            capacityEnd = other.capacityEnd;
            end = other.end;
            other.begin = other.capacityEnd = other.end = nullptr;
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
        if (end != capacityEnd)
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
        if (end == capacityEnd && Holds(&value)) {
            const std::uint64_t at = static_cast<std::uint64_t>(&value - begin);
            Grow();
            S::Construct(end, begin[at]);
        } else {
            Grow();
            S::Construct(end, value);
        }
        return *end++;
    }
    /// Appends a copy of value.
    T& Append(const T& value)
    {
        if (end == capacityEnd && Holds(&value)) {
            const std::uint64_t at = static_cast<std::uint64_t>(&value - begin);
            Grow();
            S::Construct(end, static_cast<const T&>(begin[at]));
        } else {
            Grow();
            S::Construct(end, value);
        }
        return *end++;
    }
    /// Appends a temporary (moved in by Swap and Adopt, copied by Copy).
    T& Append(T&& value)
    {
        if (end == capacityEnd && Holds(&value)) {
            // One of our own elements: the growth moves it, so take it from its new place.
            const std::uint64_t at = static_cast<std::uint64_t>(&value - begin);
            Grow();
            S::Construct(end, std::move(begin[at]));
        } else {
            Grow();
            S::Construct(end, std::move(value));
        }
        return *end++;
    }

    /// Reserve (n), then copy-constructs the n values at the end in order.
    void AppendRange(const T* values, std::uint64_t n)
    {
        const bool inside = n && Holds(values);
        const std::uint64_t at = inside ? static_cast<std::uint64_t>(values - begin) : 0;
        Reserve(n);
        if (inside)
            values = begin + at;
        for (std::uint64_t i = 0; i < n; ++i) {
            S::Construct(end, values[i]);
            ++end;
        }
    }

    /// Removes element i, keeping the order of the rest; i at or past the end does nothing.
    void Erase(std::uint64_t i)
    {
        const std::uint64_t count = Count();
        if (i >= count)
            return;
        for (std::uint64_t j = i + 1; j < count; ++j)
            S::Move(begin[j - 1], begin[j]);
        --end;
        end->~T();
    }

    /// Erases the first element equal to x; false when there is none.
    bool FindAndErase(const T& x)
    {
        const std::uint64_t count = Count();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (begin[i] == x) {
                Erase(i);
                return true;
            }
        }
        return false;
    }

    /// True when an element equals x.
    bool Contains(const T& x) const
    {
        for (const T* p = begin; p != end; ++p)
            if (*p == x)
                return true;
        return false;
    }

    /// Destroys all live elements; the block is kept.
    void Clear()
    {
        DestroyRange(begin, end);
        end = begin;
    }

    /// Plain elements only: makes the buffer hold exactly n elements, content not kept.
    void SetSize(std::uint64_t n)
        requires std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>
    {
        if (Capacity() == n) {
            end = capacityEnd;
            return;
        }
        std::free(begin);
        begin = capacityEnd = end = nullptr;
        T* block = AllocateBlock(n);
        begin = block;
        capacityEnd = end = block + n;
    }

    /// Destroys the live elements in order and frees the block; the buffer is left without one.
    void ReleaseStorage()
    {
        DestroyRange(begin, end);
        std::free(begin);
        begin = capacityEnd = end = nullptr;
    }

    T* pointer() { return begin; }                            ///< the first element (null without block)
    const T* pointer() const { return begin; }                ///< the first element (null without block)
    std::uint64_t Count() const { return static_cast<std::uint64_t>(end - begin); }            ///< live elements
    std::uint64_t Capacity() const { return static_cast<std::uint64_t>(capacityEnd - begin); } ///< slots
    bool IsEmpty() const { return end == begin; }             ///< no live element
    bool IsNotEmpty() const { return end != begin; }          ///< at least one live element
    T& operator[](std::uint64_t i) { return begin[i]; }             ///< element i, unchecked
    const T& operator[](std::uint64_t i) const { return begin[i]; } ///< element i, unchecked
    T& Last() { return end[-1]; }                             ///< the last element, unchecked
    const T& Last() const { return end[-1]; }                 ///< the last element, unchecked

protected:
    T* begin;       ///< first element, null when there is no block
    T* capacityEnd; ///< one past the last allocated slot
    T* end;         ///< one past the last live element

private:
    /// True when p points at a live element of this buffer.
    bool Holds(const T* p) const { return begin && p >= begin && p < end; }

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
                S::Construct(block + moved, begin[moved]);
        } catch (...) {
            DestroyRange(block, block + moved);
            std::free(block);
            ReleaseStorage();
            throw;
        }
        DestroyRange(begin, end);
        std::free(begin);
        begin = block;
        capacityEnd = block + capacity;
        end = block + count;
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
