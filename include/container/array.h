// array.h - heap arrays of exactly Count elements, with a serial form of their own.
//
// ArrayRef<T> is a view (pointer and count, owns nothing). ArrayData<T> owns its block (new[]),
// holds exactly Count elements with no spare capacity, and is a SerializableObject. Array<T,S>
// adds how one whole array is assigned from another: Copy and Primitive strategies copy, Swap and
// Adopt strategies hand the block over and leave the source empty.
//
// Element storage: a new block starts as zero bytes (so padding written raw is defined), then
// types with a constructor are default-constructed; every element is destroyed before its block
// is released. While System::shuttingDown is set the destructor releases nothing. Every size
// change replaces the block; content is not kept.
// Block sizes are checked in 64 bits: a product that overflows is refused with std::bad_alloc,
// and after any failed allocation the array is empty (no block, count 0).
//
// Serial form: element types that derive from SerializableObject are written per element (each
// with its own size code), trivially copyable ones raw as one run of Count() * sizeof(T) bytes.
// Any other element type (one that owns memory or holds a live resource) gives an array with no
// serial form at all: it is then no SerializableObject, so writing its pointers to a stream, or
// reading bytes over them, does not compile. A count code is written when exportSize is true, and
// for per-element arrays also whenever the count cannot be derived from a byte size (the element
// type has no fixed serial size, or a fixed size of 0 bytes). Deserialize refuses, before
// allocating, a count whose smallest possible serial form is larger than what the stream still
// holds, so a received count cannot demand memory the message does not back; elements of 0 bytes
// are backed by nothing, so their count is refused above maxUnbackedElements. A serial form or
// raw content that reaches 2^32 bytes has no valid form: GetSerialSize saturates at 0xFFFFFFFF,
// and Serialize refuses raw content of that size without writing (per-element forms are written
// element by element, bounded by the stream).
// Nothing here locks; an array is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "include/container/strategy.h"
#include "include/general/system.h"
#include "include/interface/read_stream.h"
#include "include/interface/serializable.h"
#include "include/interface/write_stream.h"

/// Tag base shared by every array type.
class Arrays {};

namespace ArrayDetail {
/// The value an element pointer holds between releasing a plain block and storing its successor.
inline constexpr std::uintptr_t poison = 0x8123;

/// a * b, or false when the product does not fit 64 bits.
inline bool CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& product)
{
    return !__builtin_mul_overflow(a, b, &product);
}

/// Throws the allocation failure for a block whose byte size cannot be represented.
[[noreturn]] void ThrowBlockTooLarge();

/// Saturates a 64-bit serial size to the 32-bit range.
inline ISerializable::serial_size_t SaturateSerialSize(std::uint64_t size)
{
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ISerializable::serial_size_t>(size);
}

/// Elements with their own serial form are written one by one.
template <class T> inline constexpr bool writtenPerElement = std::is_base_of_v<SerializableObject, T>;
/// Plain elements are written as their bytes; nothing else may be (an owning type's bytes are
/// pointers that mean nothing to a reader, and reading over them corrupts memory).
template <class T> inline constexpr bool writtenRaw = !writtenPerElement<T> && std::is_trivially_copyable_v<T>;
/// The array has a serial form.
template <class T> inline constexpr bool hasSerialForm = writtenPerElement<T> || writtenRaw<T>;
} // namespace ArrayDetail

template <class T> class ArrayData;

/// Tag: a new block of elements left as zero bytes, no constructor run (for element types whose
/// zero bytes are a value of their own).
struct ZeroBytes {};
/// Tag: a new block of plain elements whose bytes are not written at all: the owner writes every
/// byte before any use (a large block written elsewhere, on another thread).
struct UnwrittenBytes {};

/// The serial form of ArrayData<T> when T has one (see the file comment); empty otherwise.
template <class T, bool = ArrayDetail::hasSerialForm<T>> class ArraySerialForm : public SerializableObject {
public:
    /// Counts of elements whose serial form is 0 bytes read above this are refused: nothing in
    /// the stream backs their memory.
    static constexpr std::uint64_t maxUnbackedElements = 0x10000;

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize) override;
    bool HasFixedSerialSize() const override { return false; } ///< arrays never have a fixed size

private:
    const ArrayData<T>& Self() const { return static_cast<const ArrayData<T>&>(*this); }
    ArrayData<T>& Self() { return static_cast<ArrayData<T>&>(*this); }
};

/// No serial form: T is neither serialisable nor plain.
template <class T> class ArraySerialForm<T, false> {};

/// A view of Count elements at pointer(); owns nothing and releases nothing.
template <class T> class ArrayRef {
public:
    ArrayRef() : data(nullptr), elements(0) {}
    ArrayRef(T* pointer, std::uint64_t count) : data(pointer), elements(count) {} ///< views [pointer, pointer + count)
    virtual ~ArrayRef() = default;

    T* pointer() { return data; }                   ///< the element pointer (null when empty)
    const T* pointer() const { return data; }       ///< the element pointer (null when empty)
    std::uint64_t Count() const { return elements; }     ///< the element count
    std::uint64_t GetLength() const { return elements; } ///< the element count
    std::uint64_t GetContentSize() const { return elements * sizeof(T); } ///< Count() * sizeof(T) bytes
    bool IsEmpty() const { return elements == 0; }       ///< count is 0
    bool IsNotEmpty() const { return elements != 0; }    ///< count is not 0

    T& operator[](std::uint64_t i) { return data[i]; }             ///< element i, unchecked
    const T& operator[](std::uint64_t i) const { return data[i]; } ///< element i, unchecked
    T* begin() { return data; }                          ///< first element, for range loops
    T* end() { return data + elements; }                 ///< one past the last element
    const T* begin() const { return data; }              ///< first element, for range loops
    const T* end() const { return data + elements; }     ///< one past the last element

protected:
    T* data;                ///< the elements (null when there are none)
    std::uint64_t elements; ///< number of elements
};

/// An owning array of exactly Count elements, with a serial form when T has one.
template <class T> class ArrayData : public ArrayRef<T>, public ArraySerialForm<T>, public Arrays {
    friend class ArraySerialForm<T>;

public:
    /// True when elements are written with their own serial form, false when written raw.
    static constexpr bool perElement = ArrayDetail::writtenPerElement<T>;

    ArrayData() = default;
    /// A block of n value-initialised elements; n = 0 gives no block.
    explicit ArrayData(std::uint64_t n) : ArrayRef<T>(nullptr, 0)
    {
        this->data = AllocateElements(n);
        this->elements = n;
    }
    /// A block of n elements of zero bytes, whose constructor is not run; n = 0 gives no block.
    ArrayData(std::uint64_t n, ZeroBytes)
        requires(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>) // plain elements only
        : ArrayRef<T>(nullptr, 0)
    {
        this->data = AllocateElements(n, false);
        this->elements = n;
    }
    /// A block of n elements whose bytes are not written (see UnwrittenBytes).
    ArrayData(std::uint64_t n, UnwrittenBytes)
        requires(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>) // plain elements only
        : ArrayRef<T>(nullptr, 0)
    {
        this->data = AllocateElements(n, false, false);
        this->elements = n;
    }
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;
    /// Takes over other's block; other is left empty.
    ArrayData(ArrayData&& other) noexcept : ArrayRef<T>(other.data, other.elements)
    {
        other.data = nullptr;
        other.elements = 0;
    }
    /// Releases the block unless the process is going down.
    ~ArrayData() override
    {
        if (!System::shuttingDown.load(std::memory_order_relaxed))
            FreeElements(this->data, this->elements);
    }

    /// A new block of n elements, or null for n = 0: the bytes are zeroed first (padding
    /// included) unless zero is false, then types with a constructor are default-constructed
    /// unless construct is false. Throws std::bad_alloc.
    static T* AllocateElements(std::uint64_t n, bool construct = true, bool zero = true)
    {
        if (n == 0)
            return nullptr;
        std::uint64_t bytes;
        if (!ArrayDetail::CheckedMul(n, sizeof(T), bytes) || bytes > static_cast<std::uint64_t>(PTRDIFF_MAX))
            ArrayDetail::ThrowBlockTooLarge();
        void* raw;
        if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            raw = ::operator new(static_cast<std::size_t>(bytes), std::align_val_t(alignof(T)));
        else
            raw = ::operator new(static_cast<std::size_t>(bytes));
        if (zero)
            std::memset(raw, 0, static_cast<std::size_t>(bytes));
        T* block = static_cast<T*>(raw);
        if constexpr (!std::is_trivially_default_constructible_v<T>) {
            if (!construct)
                return block;
            std::uint64_t built = 0;
            try {
                for (; built < n; ++built)
                    ::new (static_cast<void*>(block + built)) T();
            } catch (...) {
                DestroyAndRelease(block, built);
                throw;
            }
        }
        return block;
    }
    /// Destroys the count elements of a block from AllocateElements (last first) and releases
    /// it; null and the poison value are ignored.
    static void FreeElements(T* block, std::uint64_t count)
    {
        if (block && reinterpret_cast<std::uintptr_t>(block) != ArrayDetail::poison)
            DestroyAndRelease(block, count);
    }

    /// Makes the array hold n elements; content is not kept. n equal to the count, or the
    /// all-ones value, keeps block and content. After a failed allocation the array is empty.
    void SetSize(std::uint64_t n)
    {
        if (n == this->elements || n == ~0ull)
            return;
        const std::uint64_t old = this->elements;
        this->elements = n;
        ReleaseBlock(old);
        if (n == 0) {
            this->data = nullptr;
            return;
        }
        StoreNewBlock(n);
    }

    /// Releases the block and stores a new one of n elements (none for 0). The count is set to n
    /// here too, so the block is always released with the count it was built with. After a
    /// failed allocation the array is empty.
    void Reallocate(std::uint64_t n)
    {
        ReleaseBlock(this->elements);
        this->elements = n;
        if (n == 0) {
            this->data = nullptr;
            return;
        }
        StoreNewBlock(n);
    }

    /// Takes over other's block and count; other is left with no block. Adopting itself does nothing.
    void Adopt(ArrayData& other)
    {
        if (&other == this)
            return;
        FreeElements(this->data, this->elements);
        this->data = other.data;
        this->elements = other.elements;
        other.data = nullptr;
        other.elements = 0;
    }
    /// Exchanges blocks and counts with other.
    void swap(ArrayData& other) noexcept
    {
        std::swap(this->data, other.data);
        std::swap(this->elements, other.elements);
    }

    /// Size of one element's serial form when every element has the same (per-element arrays
    /// of a fixed-size type), otherwise 0. Raw arrays: sizeof(T).
    static std::uint64_t ElementSerialSize()
        requires ArrayDetail::hasSerialForm<T>
    {
        if constexpr (perElement) {
            return ElementForm().size;
        } else {
            return sizeof(T);
        }
    }

private:
    /// What one element's serial form looks like, asked once of a default element.
    struct ElementShape {
        bool fixed;        ///< every element has the same serial size
        std::uint64_t size; ///< that size when fixed, else 0
    };
    static const ElementShape& ElementForm()
        requires perElement
    {
        static const ElementShape shape = [] {
            const T prototype{};
            const bool fixed = prototype.HasFixedSerialSize();
            return ElementShape{fixed, fixed ? static_cast<std::uint64_t>(prototype.GetSerialSize(true)) : 0};
        }();
        return shape;
    }

    static void DestroyAndRelease(T* block, std::uint64_t count)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (std::uint64_t i = count; i > 0; --i)
                block[i - 1].~T();
        if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            ::operator delete(static_cast<void*>(block), std::align_val_t(alignof(T)));
        else
            ::operator delete(static_cast<void*>(block));
    }

protected:
    /// Destroys the count elements and releases the block; a plain block leaves the poison
    /// value in the pointer until its successor is stored.
    void ReleaseBlock(std::uint64_t count)
    {
        T* old = this->data;
        if constexpr (std::is_trivially_destructible_v<T>) {
            if (old)
                this->data = reinterpret_cast<T*>(ArrayDetail::poison);
        } else {
            this->data = nullptr;
        }
        FreeElements(old, count);
    }
    /// Stores a new block of n elements; on failure leaves no block and count 0, then rethrows.
    void StoreNewBlock(std::uint64_t n)
    {
        try {
            this->data = AllocateElements(n);
        } catch (...) {
            this->data = nullptr;
            this->elements = 0;
            throw;
        }
    }
    /// Makes this array an element-wise copy of other (nothing when other is this array).
    void CopyFrom(const ArrayData& other)
    {
        if (&other == this)
            return;
        SetSize(other.elements);
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (other.elements)
                std::memcpy(static_cast<void*>(this->data), static_cast<const void*>(other.data),
                            other.elements * sizeof(T));
        } else {
            for (std::uint64_t i = 0; i < other.elements; ++i)
                this->data[i] = other.data[i];
        }
    }
};

/// An owning array whose strategy S decides how whole arrays are assigned.
template <class T, class S> class Array : public ArrayData<T> {
public:
    using ElementStrategy = S; ///< the element strategy

    Array() = default;
    /// A block of n value-initialised elements; n = 0 gives no block.
    explicit Array(std::uint64_t n) : ArrayData<T>(n) {}
    /// A block of n elements of zero bytes, no constructor run (see ZeroBytes).
    Array(std::uint64_t n, ZeroBytes tag)
        requires(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>)
        : ArrayData<T>(n, tag)
    {
    }
    /// A block of n elements whose bytes are not written (see UnwrittenBytes).
    Array(std::uint64_t n, UnwrittenBytes tag)
        requires(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>)
        : ArrayData<T>(n, tag)
    {
    }
    /// A copy of the n values at values.
    Array(const T* values, std::uint64_t n) : ArrayData<T>(n)
    {
        for (std::uint64_t i = 0; i < n; ++i)
            this->data[i] = values[i];
    }
    /// An element-wise copy (a const source can only be copied).
    Array(const Array& other) : ArrayData<T>() { this->CopyFrom(other); }
    /// Takes over other's block; other is left empty.
    Array(Array&& other) noexcept : ArrayData<T>(std::move(other)) {}

    /// Copy strategies: element-wise copy. Swap and Adopt strategies: takes over other's block and
    /// count, leaving other empty. Assigning an array to itself does nothing.
    Array& operator=(Array& other)
    {
        if constexpr (S::transfers)
            this->Adopt(other);
        else
            this->CopyFrom(other);
        return *this;
    }
    /// Element-wise copy of an array that may not be taken from.
    Array& operator=(const Array& other)
    {
        this->CopyFrom(other);
        return *this;
    }
    /// Takes over other's block (every strategy).
    Array& operator=(Array&& other) noexcept
    {
        this->Adopt(other);
        return *this;
    }

    /// Assigns value to every element in index order (Swap strategy: a copy is swapped in and the
    /// previous value released with it).
    void Fill(const T& value)
    {
        for (std::uint64_t i = 0; i < this->elements; ++i) {
            if constexpr (S::isSwap) {
                T copy(value);
                ::Strategy::Detail::SwapElements(this->data[i], copy);
            } else {
                S::Assign(this->data[i], value);
            }
        }
    }
};

// ---------------------------------------------------------------- serial form of ArrayData

template <class T, bool F> ISerializable::serial_size_t ArraySerialForm<T, F>::GetSerialSize(bool exportSize) const
{
    const ArrayData<T>& a = Self();
    const std::uint64_t code = SerialSizeCodeLength(a.elements);
    if constexpr (!ArrayData<T>::perElement) {
        std::uint64_t bytes;
        if (!ArrayDetail::CheckedMul(a.elements, sizeof(T), bytes))
            return 0xFFFFFFFFu;
        return ArrayDetail::SaturateSerialSize(bytes + (exportSize ? code : 0));
    } else {
        std::uint64_t total = (exportSize || ArrayData<T>::ElementSerialSize() == 0) ? code : 0;
        for (std::uint64_t i = 0; i < a.elements; ++i)
            total += a.data[i].GetSerialSize(true);
        return ArrayDetail::SaturateSerialSize(total);
    }
}

template <class T, bool F> bool ArraySerialForm<T, F>::Serialize(IWriteStream& out, bool exportSize) const
{
    const ArrayData<T>& a = Self();
    if constexpr (!ArrayData<T>::perElement) {
        std::uint64_t bytes;
        if (!ArrayDetail::CheckedMul(a.elements, sizeof(T), bytes) || bytes > 0xFFFFFFFFull)
            return false; // no valid serial form; refuse rather than write a truncated block
        if (exportSize && !out.WriteSize(static_cast<std::uint64_t>(a.elements)))
            return false;
        return out.Write(a.data, static_cast<serial_size_t>(bytes));
    } else {
        if ((exportSize || ArrayData<T>::ElementSerialSize() == 0) &&
            !out.WriteSize(static_cast<std::uint64_t>(a.elements)))
            return false;
        for (std::uint64_t i = 0; i < a.elements; ++i)
            if (!a.data[i].Serialize(out, true))
                return false;
        return true;
    }
}

template <class T, bool F> bool ArraySerialForm<T, F>::Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize)
{
    ArrayData<T>& a = Self();
    std::uint64_t n = 0;
    std::uint64_t leastPerElement; // smallest serial size one element can have
    if constexpr (!ArrayData<T>::perElement) {
        leastPerElement = sizeof(T);
        if (EmbeddedSize == sizeInStream) {
            if (!inStream.ReadSize(n))
                return false;
        } else {
            n = EmbeddedSize / sizeof(T);
        }
    } else {
        const auto& shape = ArrayData<T>::ElementForm();
        // A variable-size element written with exportSize true carries at least its size code;
        // a fixed-size one exactly its size, which may be 0.
        leastPerElement = shape.fixed ? shape.size : 1;
        if (EmbeddedSize != sizeInStream && shape.size != 0) {
            n = EmbeddedSize / shape.size;
        } else if (!inStream.ReadSize(n)) {
            return false;
        }
        if (leastPerElement == 0 && n > maxUnbackedElements)
            return false;
    }
    // Refuse before allocating: the stream must hold at least the smallest form of n elements.
    std::uint64_t least;
    if (!ArrayDetail::CheckedMul(n, leastPerElement, least) || least > inStream.GetRemaining())
        return false;
    a.SetSize(n);
    if constexpr (!ArrayData<T>::perElement) {
        return inStream.Read(a.data, static_cast<serial_size_t>(n * sizeof(T)));
    } else {
        for (std::uint64_t i = 0; i < n; ++i)
            if (!a.data[i].Deserialize(inStream, sizeInStream))
                return false;
        return true;
    }
}

// ---------------------------------------------------------------- FixedArray

/// N elements held inline; the serial form is always exactly N * sizeof(T) bytes, no count.
template <class T, std::uint64_t N> class FixedArray : public SerializableObject {
    static_assert(std::is_trivially_copyable_v<T>, "FixedArray holds plain elements");

public:
    FixedArray() : items{} {}

    T* pointer() { return items; }                       ///< the first element
    const T* pointer() const { return items; }           ///< the first element
    static constexpr std::uint64_t Count() { return N; } ///< always N
    T& operator[](std::uint64_t i) { return items[i]; }             ///< element i, unchecked
    const T& operator[](std::uint64_t i) const { return items[i]; } ///< element i, unchecked

    /// N * sizeof(T) whatever exportSize says.
    serial_size_t GetSerialSize(bool) const override { return static_cast<serial_size_t>(N * sizeof(T)); }
    /// Writes the N elements raw, ignoring exportSize.
    bool Serialize(IWriteStream& out, bool) const override
    {
        return out.Write(items, static_cast<serial_size_t>(N * sizeof(T)));
    }
    /// Reads exactly N elements raw, ignoring EmbeddedSize.
    bool Deserialize(IReadStream& inStream, serial_size_t) override
    {
        return inStream.Read(items, static_cast<serial_size_t>(N * sizeof(T)));
    }

private:
    T items[N]; ///< the elements
};

// ---------------------------------------------------------------- AlignedArray

/// A heap array whose first element lies at a multiple of N bytes; raw serial form. It does not
/// consult System::shuttingDown: the destructor always releases the block.
template <class T, std::uint64_t N> class AlignedArray : public SerializableObject, public Arrays {
    static_assert(N > 0 && (N & (N - 1)) == 0, "alignment must be a power of two");
    static_assert(!std::is_base_of_v<SerializableObject, T>, "aligned arrays are written raw");
    static_assert(std::is_trivially_copyable_v<T>, "only plain elements are written raw");

public:
    AlignedArray() = default;
    explicit AlignedArray(std::uint64_t n) { SetSize(n); } ///< n value-initialised elements
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    ~AlignedArray() override { Release(); }

    T* pointer() { return aligned; }                        ///< the aligned element pointer
    const T* pointer() const { return aligned; }            ///< the aligned element pointer
    std::uint64_t Count() const { return elements; }        ///< the element count
    bool IsEmpty() const { return elements == 0; }          ///< count is 0
    bool IsNotEmpty() const { return elements != 0; }       ///< count is not 0
    T& operator[](std::uint64_t i) { return aligned[i]; }             ///< element i, unchecked
    const T& operator[](std::uint64_t i) const { return aligned[i]; } ///< element i, unchecked

    /// Makes the array hold n elements (content not kept); the count or all-ones keeps it.
    void SetSize(std::uint64_t n)
    {
        if (n == elements || n == ~0ull)
            return;
        Release();
        elements = n;
        if (raw)
            raw = reinterpret_cast<unsigned char*>(ArrayDetail::poison);
        if (n == 0) {
            raw = nullptr;
            aligned = nullptr;
            return;
        }
        std::uint64_t bytes;
        if (!ArrayDetail::CheckedMul(n, sizeof(T), bytes) || bytes > static_cast<std::uint64_t>(PTRDIFF_MAX) - N) {
            raw = nullptr;
            aligned = nullptr;
            elements = 0;
            ArrayDetail::ThrowBlockTooLarge();
        }
        try {
            raw = new unsigned char[bytes + (N - 1)](); // zeros: padding written raw is defined
        } catch (...) {
            raw = nullptr;
            aligned = nullptr;
            elements = 0;
            throw;
        }
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(raw) + (N - 1)) & ~static_cast<std::uintptr_t>(N - 1);
        aligned = reinterpret_cast<T*>(at);
        for (std::uint64_t i = 0; i < n; ++i)
            ::new (static_cast<void*>(aligned + i)) T();
    }

    /// Raw form: (exportSize ? count code : 0) + Count() * sizeof(T), saturated to 32 bits.
    serial_size_t GetSerialSize(bool exportSize) const override
    {
        std::uint64_t bytes;
        if (!ArrayDetail::CheckedMul(elements, sizeof(T), bytes))
            return 0xFFFFFFFFu;
        return ArrayDetail::SaturateSerialSize(bytes + (exportSize ? SerialSizeCodeLength(elements) : 0));
    }
    /// Writes the raw form; refuses content of 2^32 bytes or more.
    bool Serialize(IWriteStream& out, bool exportSize) const override
    {
        std::uint64_t bytes;
        if (!ArrayDetail::CheckedMul(elements, sizeof(T), bytes) || bytes > 0xFFFFFFFFull)
            return false;
        if (exportSize && !out.WriteSize(static_cast<std::uint64_t>(elements)))
            return false;
        return out.Write(aligned, static_cast<serial_size_t>(bytes));
    }
    /// Reads the raw form; a count the stream cannot hold is refused before allocating.
    bool Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize) override
    {
        std::uint64_t n;
        if (EmbeddedSize == sizeInStream) {
            if (!inStream.ReadSize(n))
                return false;
        } else {
            n = EmbeddedSize / sizeof(T);
        }
        std::uint64_t bytes;
        if (!ArrayDetail::CheckedMul(n, sizeof(T), bytes) || bytes > inStream.GetRemaining())
            return false;
        SetSize(n);
        return inStream.Read(aligned, static_cast<serial_size_t>(bytes));
    }

private:
    /// Destroys the Count() elements and releases the raw block (pointers left for the caller).
    void Release()
    {
        if (!raw || reinterpret_cast<std::uintptr_t>(raw) == ArrayDetail::poison)
            return;
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (std::uint64_t i = 0; i < elements; ++i)
                aligned[i].~T();
        delete[] raw;
    }

    T* aligned = nullptr;         ///< first element, a multiple of N
    unsigned char* raw = nullptr; ///< the allocation that is released
    std::uint64_t elements = 0;   ///< element count
};
