// commands_records.cpp - the one compilation of the serial members of the records of commands.h
// (the header declares them "extern template").
#include "shared/protocol/commands.h"

template class Serial::Record<Protocol::ChoiceIntersection>;
template class Serial::Record<Protocol::EntityDirectCommand>;
template class Serial::Record<Protocol::StandardJob>;
template class Serial::Record<Protocol::TerrainMod>;
template class Serial::Record<Protocol::ConstructionBegin>;
template class Serial::Record<Protocol::ConstructionAbort>;
template class Serial::Record<Protocol::EnableStructure>;
template class Serial::Record<Protocol::EntityStateUpdate>;
template class Serial::Record<Protocol::MarkerReferenceEntity>;
template class Serial::Record<Protocol::ControlMarker>;
template class Serial::Record<Protocol::Marker>;
template class Serial::Record<Protocol::TouchedMarker>;
