// exception.cpp - the base of the exception family.
#include "include/except/exception.h"

#include <cstdio>
#include <cstring>

#include "include/string/str_class.h"

namespace Except {

// Type paths are built by appending a suffix to a parent's text, and an exception keeps its own
// copy of message and site, from which what() formats its text on demand. The constructors taking
// string objects reduce them to a char pointer and delegate, so the copying happens in one place.
// GetTypePath is virtual, so a handler holding a base reference still gets the path of the thrown
// class.
TTypePath::TTypePath(const char* root)
{
    std::snprintf(text, sizeof text, "%s", root ? root : "");
    length = std::strlen(text);
}

TTypePath::TTypePath(const TTypePath& parent, const char* suffix)
{
    std::memcpy(text, parent.text, sizeof text);
    std::size_t n = parent.length;
    // The bound leaves one byte for the terminator. "Except" (6) plus "/FileOpenFault" (14) gives
    // length 20.
    if (suffix)
        for (; *suffix && n < sizeof text - 1; ++suffix)
            text[n++] = *suffix;
    text[n] = 0;
    length = n;
}

Exception::Exception(const TCodeLocation& where, const char* text)
{
    SetMessage(text);
    std::memcpy(location, where.text, sizeof location);
    location[sizeof location - 1] = 0;
    hasLocation = true;
}

Exception::Exception(const TCodeLocation& where, const IString<char>& text)
    : Exception(where, text.c_str() ? text.c_str() : "")
{
}

Exception::Exception(const TCodeLocation& where, const IString<char16_t>& text)
    : Exception(where, StringConversion::ToStaticAnsi(text.c_str()))
{
}

Exception::Exception(const char* text)
{
    SetMessage(text);
    location[0] = 0;
}

void Exception::SetMessage(const char* text)
{
    hasMessage = text != nullptr;
    if (text)
        message = text;
}

const char* Exception::what() const noexcept
{
    const char* text = hasMessage ? message.c_str() : "Unknown exception";
    if (!hasLocation)
        return text;
    // One buffer per thread: the text stays valid until this thread formats the next one.
    thread_local char buffer[16384];
    // An overlong message is cut only in this buffer; Message() still returns it whole.
    std::snprintf(buffer, sizeof buffer, "%s: %s", location, text);
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

const TTypePath& Exception::StaticTypePath()
{
    static const TTypePath path("Except");
    return path;
}

const TTypePath& Exception::GetTypePath() const
{
    return StaticTypePath();
}

} // namespace Except
