// strategy.h - element strategies: how a container carries one element into another storage place.
//
// Every container of the library (arrays, buffers, queues, hash tables, pipes) takes a strategy
// Strategy::CommonStrategy<P>. It is stateless; its plugin P decides what "moving an element into a
// fresh slot" means when a buffer grows, an erase shifts the rest, a hash table re-inserts or a
// carrier stores a key or value:
//
//   PrimitiveStrategyPlugin  byte copy (numbers, enums, pointers, plain records)
//   CopyStrategyPlugin       copy construction / copy assignment; the source keeps its value
//   SwapStrategyPlugin       destination default-constructed, then swapped with the source;
//                            the source is left in the default state
//   AdoptStrategyPlugin      destination default-constructed, then takes over the source's owned
//                            storage (adoptData, Adopt, or a move); the source is left empty;
//                            adopting from itself does nothing
//
// The source element stays alive afterwards; the container destroys or overwrites it.
// This header also forward-declares Array with its default strategy, so that headers which only
// name Array (the string class) need not include the array header.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace Strategy {

struct PrimitiveStrategyPlugin {}; ///< byte copy
struct CopyStrategyPlugin {};      ///< copy construction or assignment
struct SwapStrategyPlugin {};      ///< default-construct, then swap
struct AdoptStrategyPlugin {};     ///< default-construct, then take over the owned storage

namespace Detail {
template <class T> concept HasAdoptData = requires(T& a, T& b) { a.adoptData(b); };
template <class T> concept HasAdopt = requires(T& a, T& b) { a.Adopt(b); };
template <class T> concept HasSwapMember = requires(T& a, T& b) { a.swap(b); };

/// dest takes over source's owned storage; source is left empty. Self-adoption does nothing.
template <class T> void AdoptInto(T& dest, T& source)
{
    if (&dest == &source)
        return;
    if constexpr (HasAdoptData<T>)
        dest.adoptData(source);
    else if constexpr (HasAdopt<T>)
        dest.Adopt(source);
    else
        dest = std::move(source);
}

/// Exchanges two live elements (member swap when there is one).
template <class T> void SwapElements(T& a, T& b)
{
    if (&a == &b)
        return;
    if constexpr (HasSwapMember<T>) {
        a.swap(b);
    } else {
        using std::swap;
        swap(a, b);
    }
}

/// Byte copy of one element. Only plain types qualify: the source stays alive and is destroyed
/// afterwards, which for an owning type would release what the copy still points to.
template <class T> void ByteCopy(T* dest, const T* source)
{
    static_assert(std::is_trivially_copyable_v<T>, "the Primitive strategy carries plain types only");
    if (dest != source)
        std::memcpy(static_cast<void*>(dest), static_cast<const void*>(source), sizeof(T));
}
} // namespace Detail

/// The stateless element policy; P is one of the four plugins above.
template <class P> struct CommonStrategy {
    using Plugin = P; ///< the plugin this strategy applies

    static constexpr bool isPrimitive = std::is_same_v<P, PrimitiveStrategyPlugin>; ///< byte copies
    static constexpr bool isCopy = std::is_same_v<P, CopyStrategyPlugin>;           ///< copies
    static constexpr bool isSwap = std::is_same_v<P, SwapStrategyPlugin>;           ///< swaps
    static constexpr bool isAdopt = std::is_same_v<P, AdoptStrategyPlugin>;         ///< takes over
    /// Carrying an element empties its source (Swap and Adopt), so whole containers hand over too.
    static constexpr bool transfers = isSwap || isAdopt;

    static_assert(isPrimitive || isCopy || isSwap || isAdopt, "unknown strategy plugin");

    /// Builds a new element in the raw slot from source, by the plugin. source stays alive.
    template <class T> static void Construct(T* slot, T& source)
    {
        if constexpr (isPrimitive) {
            Detail::ByteCopy(slot, &source);
        } else if constexpr (isCopy) {
            ::new (static_cast<void*>(slot)) T(source);
        } else if constexpr (isSwap) {
            ::new (static_cast<void*>(slot)) T();
            Detail::SwapElements(*slot, source);
        } else {
            ::new (static_cast<void*>(slot)) T();
            Detail::AdoptInto(*slot, source);
        }
    }

    /// Builds a new element in the raw slot from a value that may not be taken from: a copy.
    template <class T> static void Construct(T* slot, const T& source)
    {
        if constexpr (isPrimitive)
            Detail::ByteCopy(slot, &source);
        else
            ::new (static_cast<void*>(slot)) T(source);
    }

    /// Builds a new element in the raw slot from a temporary (moved for Swap and Adopt).
    template <class T> static void Construct(T* slot, T&& source)
    {
        if constexpr (isPrimitive)
            Detail::ByteCopy(slot, &source);
        else if constexpr (isCopy)
            ::new (static_cast<void*>(slot)) T(static_cast<const T&>(source));
        else
            ::new (static_cast<void*>(slot)) T(std::move(source));
    }

    /// Carries source into the live element dest, by the plugin (shifts, re-insertions).
    template <class T> static void Move(T& dest, T& source)
    {
        if constexpr (isPrimitive)
            Detail::ByteCopy(&dest, &source);
        else if constexpr (isCopy)
            dest = source;
        else if constexpr (isSwap)
            Detail::SwapElements(dest, source);
        else
            Detail::AdoptInto(dest, source);
    }

    /// Stores a value that may not be taken from into the live element dest: a copy.
    template <class T> static void Assign(T& dest, const T& source)
    {
        if constexpr (isPrimitive)
            Detail::ByteCopy(&dest, &source);
        else
            dest = source;
    }
};

using Primitive = CommonStrategy<PrimitiveStrategyPlugin>; ///< shorthand: byte copies
using Copy = CommonStrategy<CopyStrategyPlugin>;           ///< shorthand: copies
using Swap = CommonStrategy<SwapStrategyPlugin>;           ///< shorthand: swaps
using Adopt = CommonStrategy<AdoptStrategyPlugin>;         ///< shorthand: takes over

/// The strategy containers use when none is named: copies.
using Default = Copy;

} // namespace Strategy

/// The heap array with a serial form (include/container/array.h); Copy strategy unless named.
template <class T, class S = Strategy::Default> class Array;
