// string_list.h - StringList: an ordered list of owned 8-bit strings, split from and fused into text.
//
// The list carries the tokens of the tokenizer and the words of command lines. It grows by
// doubling (4 slots when empty) and moves its strings by swapping them into the new block, so
// growth never copies characters. Reading past the end never fails: it hands out a shared empty
// string that is set back to empty each time.
#pragma once

#include <cstdint>

#include "include/container/buffer.h"
#include "include/container/strategy.h"
#include "include/string/str_class.h"

/// Owned strings in order; the carrier of tokens and of words split at blanks.
class StringList : public Container::Buffer<StringTemplate<char>, 0, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>> {
    using Base = Container::Buffer<StringTemplate<char>, 0, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>;  ///< the buffer underneath

public:
    StringList() = default; ///< empty, no block yet
    /// Splits text at every single blank: "a  b " gives "a", "" and "b"; "" gives no element.
    explicit StringList(const StringTemplate<char>& text);
    /// Same split for a zero-terminated text.
    explicit StringList(const char* text);

    /// Appends a copy of s (s stays as it is).
    StringTemplate<char>& Append(const StringTemplate<char>& s);
    /// Appends a copy of a zero-terminated text.
    StringTemplate<char>& Append(const char* text);
    /// Appends n characters of text (the tokenizer's ranges).
    StringTemplate<char>& Append(const char* text, std::uint64_t n);
    /// Moves s to the end by swapping; s is left empty.
    StringTemplate<char>& AppendSwap(StringTemplate<char>& s);

    /// Element index, or the shared empty string when there is none.
    StringTemplate<char>& Get(std::uint64_t index);
    const StringTemplate<char>& Get(std::uint64_t index) const; ///< same, read-only
    StringTemplate<char>& First();                              ///< Get(0)
    const StringTemplate<char>& First() const;                  ///< Get(0), read-only
    StringTemplate<char>& Last();                               ///< the last element or the shared empty string
    const StringTemplate<char>& Last() const;                   ///< same, read-only

    /// Elements from first on (at most count, never past the end) joined with the glue text of
    /// glueLength characters; "" when no element is taken.
    StringTemplate<char> fuse(std::uint64_t first, std::uint64_t count, const char* glue, std::uint64_t glueLength) const;
    /// count elements from first on joined with one glue character.
    StringTemplate<char> fuse(std::uint64_t first, std::uint64_t count, char glue) const;
    /// Every element after the first (a command's arguments) joined with "> <".
    StringTemplate<char> FuseArguments() const;

    /// The shared empty string, set back to empty (one per thread).
    static StringTemplate<char>& SharedEmpty();

private:
    void SplitAtBlanks(const char* text, std::uint64_t length); ///< appends the pieces between single blanks
};
