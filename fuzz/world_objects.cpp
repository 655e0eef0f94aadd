// world_objects.cpp - fuzz target for the object records of the world files.
//
// The first byte picks the file data version (1035 to 1045); the rest is the chunk list of one
// object LIST (its children as a RIFF body), owned by the Nexus faction of a fixed id. The group
// holding that one LIST is checked; a record the check passes is built into a small fixed world
// (flat ground, the server's insertion and sight) with the loading flag on, as a load does. The
// record is refused by the check (or by the object model while it is built), never an assertion.
// The world is emptied and its ground put back after every input; the Nexus faction made anew
// by the flush takes the old one's sight, put back into the state of a new one (see
// fuzz_sight_pool.h).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_sight_pool.h"
#include "fuzz/fuzz_temp_file.h"
#include "include/io/riff_handler.h"
#include "server/worldFiles/objectRecords.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/worldValues.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

void Quiet(const char*) {}

const TUniqueID ownerID{{0x4E, 0x58}}; ///< the Nexus faction's id, which the seeds name

Grid::WorldData& Ground()
{
    static Grid::WorldData ground;
    return ground;
}

FuzzSightPool& Pool()
{
    static FuzzSightPool pool;
    return pool;
}

void FreshNexus()
{
    if (Objects::Faction::nexus)
        Pool().TakeFrom(*Objects::Faction::nexus);
    Objects::FlushScene();
    Pool().Equip(*Objects::Faction::nexus);
    Objects::Faction::nexus->id = ownerID;
    Objects::compoundsOutdated = false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    static FuzzPooledSight rules(Pool());
    static Rules::ServerWorld world;
    Logging::RedirectConsole(&Quiet);
    Logging::Stop(); // nothing prints the console queue here: its lines go nowhere instead of piling up
    Grid::Create0();
    Objects::InitStatics();
    Objects::InstallSightRules(&rules);
    Objects::InstallWorld(&world);
    Grid::PrepareStores();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            Grid::world[c][k] = Grid::CellStack::CompactCell{
                0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
    Ground().CopyFrom(Grid::world);
    Objects::Faction::CreateNexus();
    FreshNexus();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const FuzzTempFile input("world_objects_in");
    std::vector<std::uint8_t> body{'R', 'I', 'F', 'F', 0, 0, 0, 0};
    const auto length = static_cast<std::uint32_t>(size - 1);
    std::memcpy(body.data() + 4, &length, 4);
    body.insert(body.end(), data + 1, data + size);
    input.Write(body.data(), body.size());
    Riff::Chunk root;
    bool complete = false;
    try {
        if (!root.FromFile(input.Path(), complete) || !complete)
            return 0;
    } catch (...) {
        return 0; // a malformed tree: the frame's refusal, not the records'
    }
    // The group: one LIST holding the input's chunks.
    Riff::Chunk group;
    Riff::Chunk* list = group.AppendChild(Riff::idLIST);
    struct Copier {
        static void Copy(const Riff::Chunk& from, Riff::Chunk& to)
        {
            Riff::Chunk* c = to.AppendChild(from.Id(), from.Data(), from.Size());
            for (Riff::Chunk* child = from.FirstChild(); child; child = child->NextSibling())
                Copy(*child, *c);
        }
    };
    for (Riff::Chunk* c = root.FirstChild(); c; c = c->NextSibling())
        Copier::Copy(*c, *list);

    Objects::WorldValues& values = Objects::GetWorldValues();
    values.fileDataVersion = 1035u + data[0] % 11u;
    values.loading = true;
    FileIO::WorldObjectRecords& records = FileIO::ServerObjectRecords();
    FileIO::Fault fault;
    if (records.Check(group, {ownerID}, fault)) {
        const FileIO::OwnerTable owners{{ownerID, Objects::Faction::nexus}};
        StringTemplate<char> error;
        records.Import(group, owners, error);
    }
    values.loading = false;
    values.fileDataVersion = Objects::WorldValues::currentFileDataVersion;
    FreshNexus();
    Grid::world.CopyFrom(Ground());
    return 0;
}
