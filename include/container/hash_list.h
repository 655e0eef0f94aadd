// hash_list.h - GenericHashList: a LinkedList whose elements are also found by key, and
// StringMappedList, the one keyed by 8-bit strings.
//
// The list keeps the elements in insertion order; a hash table (key -> carrier) finds them. Enter
// appends a default element for a new key and indexes it in the same step.
//
// Invariant: every key of the index names a carrier of the list, and the list holds no carrier
// the index does not name (both change together in Enter, Clear and swap). The list is a private
// base, so no LinkedList reference can append or clear behind the index.
// A list is used by one thread at a time.
#pragma once

#include "include/container/hashtable.h"
#include "include/container/linked_list.h"
#include "include/container/strategy.h"
#include "include/string/str_class.h"

/// A LinkedList whose elements are also found by key through a hash index.
template <class K, class T, class Hash, class S> class GenericHashList : private LinkedList<T> {
public:
    using Carrier = LinkedCarrier<T>; ///< one link
    using typename LinkedList<T>::Iterator;
    using LinkedList<T>::Count;
    using LinkedList<T>::IsEmpty;
    using LinkedList<T>::IsNotEmpty;
    using LinkedList<T>::LastAppended;
    using LinkedList<T>::begin;
    using LinkedList<T>::end;
    using Index = GenericHashTable<K, Carrier*, Hash, S, Strategy::Primitive>; ///< key -> carrier

    /// The element of key, or null.
    T* Lookup(const K& key)
    {
        Carrier** c = index.QueryPointer(key);
        return c ? (*c)->element : nullptr;
    }
    /// The element of key; a new one (default-constructed) is appended when absent.
    T& Enter(const K& key, bool* created = nullptr)
    {
        bool isNew = false;
        Carrier*& slot = index.Enter(key, &isNew);
        if (isNew)
            slot = this->Append(new T());
        if (created)
            *created = isNew;
        return *slot->element;
    }
    /// Removes every element; the index is back to its first capacity.
    void Clear()
    {
        LinkedList<T>::Clear();
        index.Clear();
    }
    /// Exchanges list and index with other.
    void swap(GenericHashList& other)
    {
        LinkedList<T>::swap(other);
        index.swap(other.index);
    }
    const Index& GetIndex() const { return index; } ///< the hash index, for inspection

protected:
    Index index; ///< key -> carrier
};

/// A GenericHashList keyed by 8-bit strings.
template <class T>
class StringMappedList
    : public GenericHashList<StringTemplate<char>, T, StdHash, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>> {
    using Base = GenericHashList<StringTemplate<char>, T, StdHash, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>;

public:
    using Base::Lookup;
    /// The element named by a zero-terminated text, or null.
    T* Lookup(const char* name) { return name ? Base::Lookup(StringTemplate<char>(name)) : nullptr; }
    /// Exchanges contents with other.
    void swap(StringMappedList& other) { Base::swap(other); }
};
