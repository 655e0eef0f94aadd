// entity_state_records.cpp - the one compilation of the serial members of the records of entity_state.h
// (the header declares them "extern template").
#include "shared/protocol/entity_state.h"

template class Serial::Record<Protocol::EntityState>;
template class Serial::Record<Protocol::MobileTask>;
template class Serial::Record<Protocol::ProductionTask>;
template class Serial::Record<Protocol::ProducerState>;
template class Serial::Record<Protocol::MineState>;
template class Serial::Record<Protocol::TowerState>;
template class Serial::Record<Protocol::MyMobileEntity>;
template class Serial::Record<Protocol::MobileState>;
template class Serial::Record<Protocol::StructureState>;
template class Serial::Record<Protocol::NewMobileEntity>;
template class Serial::Record<Protocol::StructureConstruction>;
