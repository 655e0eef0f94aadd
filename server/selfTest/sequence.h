// sequence.h - the self-test sequence of test mode: "Running tests...", a new world as the
// start-up makes one without a save (the planet, the Nexus ports and bases), then the seven
// self-tests in their fixed order: Server-Client, HighGridFamilies, AutoTargeting, Bin2Str,
// Serialization, VehiclePlant, StorageUnits. Returns when every test completed; a failing test
// ends the process through the fatal-error path.
// Main thread only, after the Nexus faction exists.
#pragma once

namespace Test {

void RunSequence();

} // namespace Test
