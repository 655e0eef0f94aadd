// partCodes.h - the vehicle parts by the one-byte codes that orders and marker references carry.
// Main thread only (the catalogue is filled at start-up and only read afterwards).
#pragma once

#include <cstdint>

#include "shared/objects/components.h"

namespace Journal {

/// The first tool of the catalogue's tool list with that code, or null.
const Objects::Component::Turret* TurretByCode(std::uint8_t code);
/// The first chassis of the catalogue's chassis list with that code, or null.
const Objects::Component::VehicleBase* VehicleBaseByCode(std::uint8_t code);

} // namespace Journal
