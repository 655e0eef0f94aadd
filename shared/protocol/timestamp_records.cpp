// timestamp_records.cpp - the one compilation of the serial members of the records of timestamp.h
// (the header declares them "extern template").
#include "shared/protocol/timestamp.h"

template class Serial::Record<Protocol::Timestamp>;
