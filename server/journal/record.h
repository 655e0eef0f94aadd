// record.h - the name/value record an event encodes itself into and decodes itself from: five
// attribute lists, one per value type (ids, strings, 64-bit values, integers, binaries).
//
// Promises:
//   1. Add appends; names may repeat, and every list keeps the order of its Adds.
//   2. Get answers the first attribute of exactly that name (byte for byte), or throws
//      RoundException "Decoding stage: Unable to retrieve value of " + name + " (" + the value
//      type's name + ")" with the caller's code location. Find is the optional read.
//   3. GetAll (64-bit values only) copies every value of that name in record order.
// A record is a plain value owned by whoever encodes or decodes; no locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "include/container/array.h"
#include "include/except/code_location.h"
#include "include/string/str_class.h"
#include "server/journal/events.h"
#include "shared/uniqueID/uniqueID.h"

namespace Journal {

/// One list of named values of type V (promises 1 to 3).
template <class V> class AttributeList {
public:
    struct Attribute {
        StringTemplate<char> name;
        V value;
    };

    void Add(const StringTemplate<char>& name, const V& value) { attributes.push_back(Attribute{name, value}); }

    /// The first value of name, or null.
    const V* Find(const char* name) const
    {
        for (const Attribute& a : attributes)
            if (Equal(a.name, name))
                return &a.value;
        return nullptr;
    }
    /// The first value of name, or fallback.
    V Get(const char* name, const V& fallback) const
    {
        const V* value = Find(name);
        return value ? *value : fallback;
    }
    /// The first value of name; throws the missing-attribute exception at where (promise 2).
    const V& Get(const TCodeLocation& where, const char* name) const
    {
        if (const V* value = Find(name))
            return *value;
        throw Round::RoundException(where, StringTemplate<char>("Decoding stage: Unable to retrieve value of ") + name +
                                               " (" + typeid(V).name() + ")");
    }
    /// Every value of name, in record order, into out; answers their count (promise 3).
    std::uint64_t GetAll(const char* name, Array<V, Strategy::Primitive>& out) const
        requires(std::is_same_v<V, std::uint64_t>)
    {
        std::uint64_t n = 0;
        for (const Attribute& a : attributes)
            n += Equal(a.name, name) ? 1 : 0;
        out.SetSize(n);
        std::uint64_t i = 0;
        for (const Attribute& a : attributes)
            if (Equal(a.name, name))
                out[i++] = a.value;
        return n;
    }

    std::uint64_t Count() const { return attributes.size(); }
    const Attribute& operator[](std::uint64_t i) const { return attributes[i]; }
    /// The same names and values in the same order.
    bool operator==(const AttributeList& other) const
    {
        if (attributes.size() != other.attributes.size())
            return false;
        for (std::size_t i = 0; i < attributes.size(); ++i)
            if (!(attributes[i].name == other.attributes[i].name) ||
                !SameValue(attributes[i].value, other.attributes[i].value))
                return false;
        return true;
    }

private:
    static bool Equal(const StringTemplate<char>& a, const char* b) { return a == b; }
    template <class T> static bool SameValue(const T& a, const T& b) { return a == b; }
    static bool SameValue(const Array<unsigned char, Strategy::Primitive>& a,
                          const Array<unsigned char, Strategy::Primitive>& b)
    {
        return a.Count() == b.Count() && std::equal(a.pointer(), a.pointer() + a.Count(), b.pointer());
    }

    std::vector<Attribute> attributes; ///< in the order of the Adds
};

/// The five lists of a record, in this order.
struct EventRecord {
    AttributeList<TUniqueID> ids;
    AttributeList<StringTemplate<char>> strings;
    AttributeList<std::uint64_t> values64; ///< cells: index in the low 32 bits, layer in the high 32
    AttributeList<std::int32_t> integers;
    AttributeList<Array<unsigned char, Strategy::Primitive>> binaries;

    bool operator==(const EventRecord& other) const = default;
};

} // namespace Journal
