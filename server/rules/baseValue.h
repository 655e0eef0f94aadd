// baseValue.h - what a new faction's starting equipment is worth in resources: the Nexus
// defence of a pole starts at this value and the AI coverage measures threats against it.
//
// Invariants:
//   1. baseValue is 1.0 until the first ComputeBaseValue (start-up, every session restart).
//   2. With start bases: Mine + Generator + Mineral Container (each its prototype's cost) +
//      2 x Hoverbase + Terraformer + Surveyor; without: 6 x Hoverbase + 3 x Terraformer +
//      Artillery + Radar + Surveyor (component costs). A missing prototype counts 0.
// Main thread only.
#pragma once

namespace Game {

/// The value of a new faction's starting equipment (invariant 1).
extern float baseValue;

/// Recomputes baseValue from the start-bases rule and the catalogue (invariant 2).
void ComputeBaseValue();

} // namespace Game
