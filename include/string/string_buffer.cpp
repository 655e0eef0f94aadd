// string_buffer.cpp - StringBuffer's first block, text appending and conversion to a string.
#include "include/string/string_buffer.h"

#include <cstring>

StringBuffer::StringBuffer()
{
    Reserve(initialCapacity); // the base starts at 128; doubling from there lands on exactly 1,024
}

void StringBuffer::Append(const char* text)
{
    if (text)
        AppendRange(text, std::strlen(text));
}

void StringBuffer::Append(const StringTemplate<char>& text)
{
    AppendRange(text.data, text.length);
}

StringTemplate<char> StringBuffer::ToString() const
{
    if (IsEmpty())
        return StringTemplate<char>();
    return StringTemplate<char>(pointer(), static_cast<std::size_t>(Count()));
}
