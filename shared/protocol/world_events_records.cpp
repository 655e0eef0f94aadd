// world_events_records.cpp - the one compilation of the serial members of the records of world_events.h
// (the header declares them "extern template").
#include "shared/protocol/world_events.h"

template class Serial::Record<Protocol::MobileEntityMotion>;
template class Serial::Record<Protocol::EntityTurretRotation>;
template class Serial::Record<Protocol::PreciseAttackTrajectory>;
template class Serial::Record<Protocol::VagueAttackTrajectory>;
template class Serial::Record<Protocol::Explosion>;
template class Serial::Record<Protocol::DestroyEntity>;
template class Serial::Record<Protocol::ChangeEntityOwner>;
template class Serial::Record<Protocol::PhaseChange>;
template class Serial::Record<Protocol::GameProgress>;
template class Serial::Record<Protocol::ControlMessage>;
template class Serial::Record<Protocol::ResourceUpdate>;
