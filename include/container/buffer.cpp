// buffer.cpp - the allocation failure of the growable buffers.
#include "include/container/buffer.h"

const char* Container::BadAllocation::what() const noexcept
{
    return "bad allocation";
}

void Container::ThrowBadAllocation()
{
    throw BadAllocation();
}

// Instances used throughout the system; building them here checks every member once.
template class Container::BasicBuffer<char>;
template class Container::BasicBuffer<void*, Strategy::Primitive>;
