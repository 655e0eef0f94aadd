// production_pipe.cpp - the two work pipes of the system, built once here so every change to the
// template is compiled against them: the console thread's line queue and a peer's package queue.
#include "include/container/production_pipe.h"

#include "include/container/array.h"
#include "include/string/str_class.h"

template class WorkPipe<StringTemplate<char>, Strategy::CommonStrategy<Strategy::AdoptStrategyPlugin>>;
template class WorkPipe<Array<unsigned char, Strategy::CommonStrategy<Strategy::PrimitiveStrategyPlugin>>,
                        Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>;
