// str_explode.cpp - splitting a text into an array of strings.
//
// A piece ends at every separator; the text's end closes the last piece only when it is not
// empty, so a trailing separator adds no empty piece while a leading one gives an empty first.
#include "include/container/array.h"
#include "include/string/str_class.h"

namespace {

template <class T, class IsSeparator>
void Split(IsSeparator isSeparator, const T* string, Array<StringTemplate<T>>& array)
{
    if (!string || !*string) {
        array.SetSize(0);
        return;
    }
    std::uint64_t length = 0;
    std::uint64_t pieces = 0;
    for (; string[length]; ++length)
        if (isSeparator(string[length]))
            ++pieces;
    if (!isSeparator(string[length - 1]))
        ++pieces; // the text's end closes a last piece
    array.SetSize(pieces);
    std::uint64_t start = 0;
    std::uint64_t piece = 0;
    for (std::uint64_t i = 0; i <= length && piece < pieces; ++i) {
        if (i == length || isSeparator(string[i])) {
            array[piece++] = StringTemplate<T>(string + start, static_cast<std::size_t>(i - start));
            start = i + 1;
        }
    }
}

} // namespace

template <class T> void StringTemplate<T>::Explode(T separator, const T* string, Array<StringTemplate>& array)
{
    Split([separator](T c) { return c == separator; }, string, array);
}

template <class T>
void StringTemplate<T>::ExplodeCallback(bool (*isSeparator)(T), const T* string, Array<StringTemplate>& array)
{
    QV_ASSERT_NOT_NULL(isSeparator);
    if (!isSeparator) {
        array.SetSize(0);
        return;
    }
    Split(isSeparator, string, array);
}

template void StringTemplate<char>::Explode(char, const char*, Array<StringTemplate<char>>&);
template void StringTemplate<char16_t>::Explode(char16_t, const char16_t*, Array<StringTemplate<char16_t>>&);
template void StringTemplate<char>::ExplodeCallback(bool (*)(char), const char*, Array<StringTemplate<char>>&);
template void StringTemplate<char16_t>::ExplodeCallback(bool (*)(char16_t), const char16_t*,
                                                        Array<StringTemplate<char16_t>>&);
