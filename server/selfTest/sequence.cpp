// sequence.cpp - the self-test sequence (see sequence.h).
#include "server/selfTest/sequence.h"

#include <cstdio>

#include "server/selfTest/economy.h"
#include "server/selfTest/infrastructure.h"
#include "server/selfTest/targeting.h"
#include "server/rules/nexus.h"

namespace Test {

// Spawns the Nexus world once, then executes the tests one after another on the calling thread.
// The order of the list also decides the seeds, as each Execute advances the run counter: with a
// fixed first seed of 100 and a counter at 0, the third test gets 102.
void RunSequence()
{
    std::printf("Running tests...\n");
    std::fflush(stdout);
    Game::SpawnNexus();
    ServerClient serverClient;
    HighGridFamilies highGridFamilies;
    AutoTargeting autoTargeting;
    Bin2Str bin2Str;
    Serialization serialization;
    VehiclePlant vehiclePlant;
    StorageUnits storageUnits;
    for (Test* test : {static_cast<Test*>(&serverClient), static_cast<Test*>(&highGridFamilies),
                       static_cast<Test*>(&autoTargeting), static_cast<Test*>(&bin2Str),
                       static_cast<Test*>(&serialization), static_cast<Test*>(&vehiclePlant),
                       static_cast<Test*>(&storageUnits)})
        test->Execute();
}

} // namespace Test
