// sequence.cpp - the self-test sequence (see sequence.h).
#include "server/components/tests/sequence.h"

#include <cstdio>

#include "server/components/tests/economy.h"
#include "server/components/tests/infrastructure.h"
#include "server/components/tests/targeting.h"
#include "server/game/nexus.h"

namespace Test {

// Spawns the Nexus, builds the test objects on the stack and runs them one after another through
// their common base.
void RunSequence()
{
    std::printf("Running tests...\n");
    // Pushes the line out before the tests start, so it is not lost in the buffer if one aborts
    // the process.
    std::fflush(stdout);
    Game::SpawnNexus();
    ServerClient serverClient;
    HighGridFamilies highGridFamilies;
    AutoTargeting autoTargeting;
    Bin2Str bin2Str;
    Serialization serialization;
    VehiclePlant vehiclePlant;
    StorageUnits storageUnits;
    // The order of this list is the order of execution.
    for (Test* test : {static_cast<Test*>(&serverClient), static_cast<Test*>(&highGridFamilies),
                       static_cast<Test*>(&autoTargeting), static_cast<Test*>(&bin2Str),
                       static_cast<Test*>(&serialization), static_cast<Test*>(&vehiclePlant),
                       static_cast<Test*>(&storageUnits)})
        test->Execute();
}

} // namespace Test
