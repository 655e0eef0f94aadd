// emp_zone_mask.cpp - the mask's storage: every zone free until the round engine says otherwise.
#include "shared/sphereGrid/emp_zone_mask.h"

namespace Game {

std::uint16_t empZoneMask = 0xFFFF;

} // namespace Game
