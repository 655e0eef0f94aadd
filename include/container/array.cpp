// array.cpp - the out-of-line parts of the arrays, and instances the whole system uses.
#include "include/container/array.h"

#include "include/string/str_class.h"

void ArrayDetail::ThrowBlockTooLarge()
{
    // The byte size of the block cannot be represented: an impossible request, never a short block.
    throw std::bad_array_new_length();
}

// Instances used throughout the system; building them here checks every member once.
template class ArrayData<unsigned char>;
template class Array<unsigned char>;
template class ArrayData<unsigned int>;
template class Array<unsigned int>;
template class ArrayData<StringTemplate<char>>;
template class Array<StringTemplate<char>>;
template class ArrayData<Array<unsigned char>>;
template class Array<Array<unsigned char>, Strategy::Adopt>;
