// xml.h - a small, lenient reader and writer of XML documents (the server's settings declaration).
//
// A document is a tree of elements with attributes and character data in the text-and-tail
// model: the data right after an element's start tag is its text, the data after its end tag
// its tail. The reader scans the text once with a stack of open elements; it knows processing
// instructions (which must name an encoding), comments, start, end and empty-element tags, five
// character entities and two encodings (UTF-8, or 8-bit ANSI / Latin-1). It does not validate.
// The writer puts one element on a line, indented with tabs, with CR LF line ends. In memory all
// text is 8-bit; UTF-8 exists only in files.
//
// Promises: a load either succeeds or throws, and a failed load leaves the container empty (as
// after Clear), so nothing half-read can be taken for the document. Element nesting read from a
// text is capped, so a hostile file cannot exhaust the stack. Loads on different threads may run
// at the same time (the decoding buffer is per thread); one document is used by one thread.
#pragma once

#include <cstdint>
#include <utility>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/container/strategy.h"
#include "include/except/assert.h"
#include "include/string/str_class.h"

// ---------------------------------------------------------------- attribute lists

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

/// A LinkedList whose elements are also found by key through a hash index.
template <class K, class T, class Hash, class S> class GenericHashList : public LinkedList<T> {
public:
    using Carrier = LinkedCarrier<T>; ///< one link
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

// ---------------------------------------------------------------- documents

namespace XML {

/// One attribute of an element.
struct TAttribute {
    StringTemplate<char> name;  ///< attribute name
    StringTemplate<char> value; ///< decoded value
};

/// One element: name, character data, child elements and attributes.
struct Node {
    using Children = ::Container::Buffer<Node, 0, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>; ///< by value

    StringTemplate<char> name;  ///< element name
    StringTemplate<char> text;  ///< character data after the start tag, up to the first child or the end
    StringTemplate<char> tail;  ///< character data after the end tag, up to the next tag
    Children children;          ///< child elements in document order; growing moves them
    StringMappedList<TAttribute> attributes; ///< attributes in insertion order, found by name

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    Node(Node&& other) : Node() { swap(other); } ///< takes other's content
    /// Exchanges every field with other.
    void swap(Node& other) noexcept;
};

/// A whole document; the container itself is the root element.
class Container : public Node {
public:
    /// The deepest element nesting a text may hold; deeper texts are refused.
    static constexpr std::uint64_t maxDepth = 1000;

    Container();

    std::int32_t encoding = 0; ///< 0 UTF-8, 1 ANSI (8-bit), in files

    /// Replaces the content by the document in the file. Throws FileOpenFault, DataReadFault
    /// and the parse errors of LoadFromCharArray; a failed load leaves the container cleared.
    void LoadFromFile(const StringTemplate<char16_t>& path);
    /// Parses zero-terminated text (it ends at its first zero or at the array's end) into the
    /// container as it stands. Throws on malformed text, leaving the container cleared.
    void LoadFromCharArray(const Array<char>& text);
    /// Writes the declaration and the tree. Throws FileOpenFault, DataWriteFault (also for a
    /// failed close), StructureCompositionFault for an empty element name, and
    /// DataConsistencyFault for an encoding that cannot be exported.
    void SaveToFile(const StringTemplate<char16_t>& path);
    /// The root is named "root" with empty text and tail, no children and no attributes; the
    /// encoding is kept.
    void Clear();

private:
    void Parse(const char* begin, const char* end); ///< the reader over [begin, end)
};

/// Creates the elements of path ("a/b/c") below context as needed (the first child of each name
/// is reused) and appends a new last element with the given text, which it returns. A null
/// context is a fatal assertion; an empty path throws Except::IO::ParameterFault.
Node* createIn(Node* context, const StringTemplate<char>& path, const StringTemplate<char>& text);

} // namespace XML
