// string_list.cpp - splitting at blanks, appending, safe element access and fusing.
#include "include/container/string_list.h"

#include <cstring>

StringList::StringList(const StringTemplate<char>& text) { SplitAtBlanks(text.data, text.length); }

// A null text counts as length 0, so strlen never sees it and the list stays empty.
StringList::StringList(const char* text) { SplitAtBlanks(text, text ? std::strlen(text) : 0); }

// Each blank closes the piece that began at start, even an empty one: " a" gives "" and "a". With
// length 0, text is never read.
void StringList::SplitAtBlanks(const char* text, std::uint64_t length)
{
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        if (text[i] == ' ') {
            Append(text + start, i - start);
            start = i + 1;
        }
    }
    // A trailing blank leaves nothing behind it, and adds no empty last element.
    if (start < length)
        Append(text + start, length - start);
}

StringTemplate<char>& StringList::Append(const StringTemplate<char>& s)
{
    // AppendSwap empties its argument, so a local copy is given up instead of s. It is made before
    // the buffer can grow, so s may be an element of this list.
    StringTemplate<char> copy(s);
    return AppendSwap(copy);
}

StringTemplate<char>& StringList::Append(const char* text)
{
    StringTemplate<char> copy(text ? text : "");
    return AppendSwap(copy);
}

StringTemplate<char>& StringList::Append(const char* text, std::uint64_t n)
{
    StringTemplate<char> copy(text, static_cast<std::size_t>(n));
    return AppendSwap(copy);
}

StringTemplate<char>& StringList::AppendSwap(StringTemplate<char>& s) { return Base::Append(s); }

// Two hand-outs on one thread refer to the same object: the next call wipes whatever was written
// through an earlier reference.
StringTemplate<char>& StringList::SharedEmpty()
{
    // Callers may write into what they were handed; every hand-out starts empty again.
    thread_local StringTemplate<char> empty;
    if (empty.IsNotEmpty())
        empty = StringTemplate<char>();
    return empty;
}

StringTemplate<char>& StringList::Get(std::uint64_t index)
{
    return index < Count() ? (*this)[index] : SharedEmpty();
}

const StringTemplate<char>& StringList::Get(std::uint64_t index) const
{
    return index < Count() ? (*this)[index] : SharedEmpty();
}

StringTemplate<char>& StringList::First() { return Get(0); }
const StringTemplate<char>& StringList::First() const { return Get(0); }
// The empty test must come first, since Count() - 1 would wrap around on an unsigned zero.
StringTemplate<char>& StringList::Last() { return IsEmpty() ? SharedEmpty() : (*this)[Count() - 1]; }
const StringTemplate<char>& StringList::Last() const { return IsEmpty() ? SharedEmpty() : (*this)[Count() - 1]; }

StringTemplate<char> StringList::fuse(std::uint64_t first, std::uint64_t count, const char* glue,
                                      std::uint64_t glueLength) const
{
    if (first >= Count() || count == 0)
        return StringTemplate<char>();
    // Comparing with the remainder avoids first + count, which could overflow. With 5 elements,
    // first 1 and count 5, taken is 4.
    const std::uint64_t taken = count < Count() - first ? count : Count() - first;
    // taken is at least 1 here, so the subtraction cannot wrap. Lengths 2, 0 and 1 with glue of 3
    // give 6 + 3 = 9.
    std::uint64_t len = glueLength * (taken - 1);
    for (std::uint64_t i = first; i < first + taken; ++i)
        len += (*this)[i].length;

    StringTemplate<char> result = StringTemplate<char>::OfLength(len);
    char* at = result.data;
    for (std::uint64_t i = first; i < first + taken; ++i) {
        if (i != first && glueLength) {
            std::memcpy(at, glue, glueLength);
            at += glueLength;
        }
        const StringTemplate<char>& e = (*this)[i];
        if (e.length) {
            std::memcpy(at, e.data, e.length);
            at += e.length;
        }
    }
    // The copying pass must end exactly where the measuring pass said it would.
    QV_ASSERT_EQ((void*)at, (void*)(result.c_str()+len));
    return result;
}

StringTemplate<char> StringList::fuse(std::uint64_t first, std::uint64_t count, char glue) const
{
    return fuse(first, count, &glue, 1);
}

// Count() is one more than can follow element 0; fuse clamps it, and returns "" when there are no
// arguments.
StringTemplate<char> StringList::FuseArguments() const { return fuse(1, Count(), "> <", 3); }
