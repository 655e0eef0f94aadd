// empZones.h - the EMP-zone mask: which pole zones are free of EMP fields for the factions of
// this session, and the mask's complement that the clients receive.
//
// Each group of three factions (by the session's maximum faction count, plus those about to be
// created) frees one more pole zone, walking the poles from pole 0; with Nexus bases in a
// conquest game a pole that carries a Nexus base is freed too and counts as a step of its own.
//
// Invariants:
//   1. With the EMP-zone rule off, UpdateEmpZones changes nothing and sends nothing.
//   2. Otherwise mask = 2^c - 1 with c at most 12 (the twelve poles): the walk never reads past
//      pole 11, whatever the faction count; the 16-bit copy (Game::empZoneMask) equals the mask,
//      and empZoneComplement = ~mask & 0xFFF.
//   3. The complement goes to every peer of user level 2 and above of the session service while
//      it runs (Network::SessionDestination), nowhere otherwise.
// Main thread only.
#pragma once

#include <cstdint>

namespace Game {

/// The free zones, 32-bit copy (0xFFFF until the first update and after the session closes).
extern std::uint32_t empZoneMask32;
/// What the clients receive: the zones that are not free, within the low 12 bits.
extern std::uint16_t empZoneComplement;

/// Recomputes the mask for the session's maximum faction count plus extraFactions, and sends
/// the complement to the playing clients (invariants 1 to 3).
void UpdateEmpZones(std::uint32_t extraFactions);

/// Stores the mask for that many factions (with nexusBasesFree, a pole with a Nexus base is freed
/// too) in its three copies (invariant 2), whatever the EMP-zone rule; sends nothing.
void SetEmpZoneMask(std::uint64_t factions, bool nexusBasesFree);

/// The mask and its complement as a closed session leaves them: 0xFFFF and 0.
void ResetEmpZones();

} // namespace Game
