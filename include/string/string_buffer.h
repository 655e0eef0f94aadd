// string_buffer.h - StringBuffer: a growable character buffer that text is appended to and then
// turned into a string.
//
// It starts with a block of 1,024 characters and doubles its block when full, so appending n
// characters costs O(n) copies in total. An allocation failure empties it (no block) and throws
// std::bad_alloc ("bad allocation"). The characters are not zero-terminated; ToString copies them.
// A StringBuffer is used by one thread at a time.
#pragma once

#include <cstdint>

#include "include/container/buffer.h"
#include "include/string/str_class.h"

class StringBuffer
    : public Container::Buffer<char, 128, Strategy::CommonStrategy<Strategy::PrimitiveStrategyPlugin>> {
    using Base = Container::Buffer<char, 128, Strategy::CommonStrategy<Strategy::PrimitiveStrategyPlugin>>;

public:
    static constexpr std::uint64_t initialCapacity = 1024; ///< characters of the first block

    StringBuffer();                    ///< an empty buffer with a block of initialCapacity
    ~StringBuffer() override = default;

    using Base::Append;
    void Append(const char* text);                ///< every character up to the zero (null: none)
    void Append(const StringTemplate<char>& text); ///< all characters of the string, zeros included
    StringBuffer& operator<<(char c) { Append(c); return *this; }          ///< one character
    StringBuffer& operator<<(const char* text) { Append(text); return *this; } ///< a zero-terminated text
    StringBuffer& operator<<(const StringTemplate<char>& text) { Append(text); return *this; } ///< a string

    StringTemplate<char> ToString() const; ///< the characters from first to last
};
