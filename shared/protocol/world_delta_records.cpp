// world_delta_records.cpp - the one compilation of the serial members of the records of world_delta.h
// (the header declares them "extern template").
#include "shared/protocol/world_delta.h"

template class Serial::Record<Protocol::WorldDelta>;
