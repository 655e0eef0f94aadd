// protocol.cpp - fuzz target for the game messages and blocks a peer sends.
//
// Input: the first byte picks a message class (modulo their number), the rest is its payload at
// the top of a package. A payload that reads must write again, and what it writes must read back
// and write the same bytes: reading is total and keeps nothing a writer could not send. The same
// payload is also read in the self-delimiting form. A world delta that reads goes through the
// checking apply path into a scratch store: refused whole or applied, never a fault.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/package/net_string.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/world_delta.h"
#include "shared/protocol/world_events.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Size = ISerializable::serial_size_t;

std::vector<std::uint8_t> Write(const SerializableObject& object, bool exportSize)
{
    ByteStream out;
    const bool ok = object.Serialize(out, exportSize);
    QV_FUZZ_CHECK(ok); // whatever was read can be written
    QV_FUZZ_CHECK(object.GetSerialSize(exportSize) == out.Used());
    return std::vector<std::uint8_t>(out.Begin(), out.Begin() + out.Used());
}

bool Read(SerializableObject& object, const std::uint8_t* data, std::size_t size, bool exportSize)
{
    MemReadStream in(data, data + size);
    return object.Deserialize(in, exportSize ? ISerializable::sizeInStream : static_cast<Size>(size));
}

/// Reads one class in one form and checks the round trip; returns whether it read.
template <class M> bool RoundTrip(const std::uint8_t* data, std::size_t size, bool exportSize, M& message)
{
    if (!Read(message, data, size, exportSize))
        return false;
    const std::vector<std::uint8_t> once = Write(message, exportSize);
    M again;
    QV_FUZZ_CHECK(Read(again, once.data(), once.size(), exportSize));
    QV_FUZZ_CHECK(Write(again, exportSize) == once);
    return true;
}

template <class M> void Check(const std::uint8_t* data, std::size_t size)
{
    for (bool exportSize : {false, true}) {
        M message;
        RoundTrip(data, size, exportSize, message);
    }
}

void CheckWorldDelta(const std::uint8_t* data, std::size_t size)
{
    static Grid::WorldData* scratch = [] {
        Logging::Stop(); // refusals are logged; here they go nowhere
        return new Grid::WorldData;
    }();
    for (bool exportSize : {false, true}) {
        Protocol::WorldDelta delta;
        if (!RoundTrip(data, size, exportSize, delta))
            continue;
        const std::uint8_t family = delta.family.value & 0x7F;
        const bool valid = Grid::WorldData::CheckFamilyDelta(family, delta.types) == nullptr;
        QV_FUZZ_CHECK(scratch->TryApplyFamilyDelta(family, delta.types, false) == valid);
    }
}

using Checker = void (*)(const std::uint8_t*, std::size_t);
const Checker checkers[] = {
    CheckWorldDelta,
    Check<Protocol::MobileState>,
    Check<Protocol::StructureState>,
    Check<Protocol::NewMobileEntity>,
    Check<Protocol::StructureConstruction>,
    Check<Protocol::MobileEntityMotion>,
    Check<Protocol::EntityTurretRotation>,
    Check<Protocol::PreciseAttackTrajectory>,
    Check<Protocol::VagueAttackTrajectory>,
    Check<Protocol::Explosion>,
    Check<Protocol::DestroyEntity>,
    Check<Protocol::ChangeEntityOwner>,
    Check<Protocol::PhaseChange>,
    Check<Protocol::GameProgress>,
    Check<Protocol::ControlMessage>,
    Check<Protocol::ResourceUpdate>,
    Check<Protocol::LCellIdI>,
    Check<Protocol::PositiveResourceVector>,
    Check<Package::NetString<32>>,
    Check<Protocol::NetArray<GridSetup<6>::CellIdI, 256>>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    checkers[data[0] % (sizeof checkers / sizeof checkers[0])](data + 1, size - 1);
    return 0;
}
