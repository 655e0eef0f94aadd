// economy.h - the self-tests of the economy rules on a small base beside cell 0: a mine filling
// a mineral container and two fuel containers ("StorageUnits"), and a vehicle plant producing
// and deploying vehicles two at a time ("VehiclePlant").
//
// Promises:
//   1. Each test starts and ends with the scene reset (scene.h) and builds its own faction.
//   2. StorageUnits runs 100 compound rounds and checks every level after every round:
//      minerals 10 x k up to the container's capacity; fuel 10 x k (the mine's 20 less the
//      generator's 10) into fuel container 0 up to its capacity, the overflow into fuel
//      container 1 although that one was switched off.
//   3. VehiclePlant queues two random vehicles 100 times (never a chassis that stands only on
//      water), deploys each finished one at a drawn offered cell at full health, and removes both.
//      The plant's free neighbour cells are cleared at layer 1 and given ground at layer 0 where
//      that is open, whatever terrain an earlier test left there.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "server/selfTest/selfTest.h"

namespace Objects {
class VehiclePlant;
}

namespace Test {

class StorageUnits : public Test {
public:
    StorageUnits() : Test("StorageUnits") {}
    void Run(std::uint32_t& seed) override;
};

class VehiclePlant : public Test {
public:
    VehiclePlant() : Test("VehiclePlant") {}
    void Run(std::uint32_t& seed) override;
    /// Queues a vehicle of a drawn chassis (drawn again while it stands only on water) and a
    /// drawn tool of the plants' lists; the plant must take it.
    static void EnqueueRandom(Objects::VehiclePlant& plant, std::uint32_t& seed);
};

} // namespace Test
