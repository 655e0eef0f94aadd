// world_file.cpp - fuzz target for the world file reader.
//
// The input is a world file. It is loaded into a scratch world: either the reader refuses it
// (with the loader's working state put back), or it loads, and then a save of
// the loaded world, loaded and saved again, gives the same bytes.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_temp_file.h"
#include "server/fileIO/worldFile.h"
#include "server/settings/cli.h"
#include "server/settings/settings.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/worldValues.h"
#include "shared/rules/sight.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/startup.h"

namespace {

std::string Content(const FuzzTempFile& file)
{
    std::ifstream in(StringA(file.Path()).c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Quiet(const char*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static Rules::ServerSight rules;
    Logging::RedirectConsole(&Quiet);
    Grid::Create0();
    Objects::InitStatics();
    Objects::InstallSightRules(&rules);
    Reflection::Setup();
    Objects::Faction::CreateNexus();
    Objects::Faction::nexus->CreateSight();
    FileIO::ClearRunningWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFile input("world_file_in");
    static const FuzzTempFile first("world_file_a");
    static const FuzzTempFile second("world_file_b");
    input.Write(data, size);

    const bool loaded = FileIO::LoadWorld(input.Path());
    QV_FUZZ_CHECK(!Objects::GetWorldValues().loading);
    QV_FUZZ_CHECK(Objects::GetWorldValues().fileDataVersion == Objects::WorldValues::currentFileDataVersion);
    if (!loaded)
        return 0;
    QV_FUZZ_CHECK(FileIO::SaveWorld(first.Path(), first.Path()));
    QV_FUZZ_CHECK(FileIO::LoadWorld(first.Path()));
    QV_FUZZ_CHECK(FileIO::SaveWorld(second.Path(), second.Path()));
    QV_FUZZ_CHECK(Content(first) == Content(second));
    FileIO::ClearRunningWorld();
    return 0;
}
