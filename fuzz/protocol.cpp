// protocol.cpp - fuzz target for the game messages and blocks a peer sends.
//
// Input: a first byte below 0x80 picks a message class or block of the table below (modulo their
// number); a first byte of 0x80 or more picks a channel of the session catalogue: its bit 0 the
// direction (0 to the server, 1 to a client), its bit 1 the service (0 session, 1 information),
// the second byte the channel number. The rest is the payload at the top of a package, read with
// its size. A payload that reads must write again, and what it writes must read back and write
// the same bytes: reading is total and keeps nothing a writer could not send. The same payload is
// also read in the self-delimiting form. A world delta that reads goes through the checking apply
// path into a scratch store: refused whole or applied, never a fault. Every read and write is
// done twice, through a memory stream's window and through a stream that shows none, and the two
// must agree: the direct forms read and write what the stream path does.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/package/net_string.h"
#include "shared/protocol/channels.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/world_delta.h"
#include "shared/protocol/world_events.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Size = ISerializable::serial_size_t;

/// A write stream that lends no window: the stream path.
class StreamOnlyWriter : public IWriteStream {
public:
    bool Write(const void* data, serial_size_t count) override { return inner.Write(data, count); }
    ByteStream inner;
};

/// A read stream that shows no window: the stream path.
class StreamOnlyReader : public IReadStream {
public:
    StreamOnlyReader(const std::uint8_t* begin, const std::uint8_t* end) : inner(begin, end) {}
    bool Read(void* data, serial_size_t count) override { return inner.Read(data, count); }
    serial_size_t GetRemaining() const override { return inner.GetRemaining(); }
    MemReadStream inner;
};

std::vector<std::uint8_t> Write(const SerializableObject& object, bool exportSize)
{
    ByteStream out;
    const bool ok = object.Serialize(out, exportSize);
    QV_FUZZ_CHECK(ok); // whatever was read can be written
    QV_FUZZ_CHECK(object.GetSerialSize(exportSize) == out.Used());
    StreamOnlyWriter reference;
    QV_FUZZ_CHECK(object.Serialize(reference, exportSize));
    QV_FUZZ_CHECK(reference.inner.Used() == out.Used() &&
                  std::memcmp(reference.inner.Begin(), out.Begin(), out.Used()) == 0);
    return std::vector<std::uint8_t>(out.Begin(), out.Begin() + out.Used());
}

/// Reads through the window; a fresh object of the same class reads the same bytes by the
/// stream path, with the same verdict, the same bytes taken and the same content.
template <class M> bool ReadBothWays(M& object, M& fresh, const std::uint8_t* data, std::size_t size, bool exportSize)
{
    const Size embedded = exportSize ? ISerializable::sizeInStream : static_cast<Size>(size);
    MemReadStream in(data, data + size);
    const bool read = object.Deserialize(in, embedded);
    StreamOnlyReader stream(data, data + size);
    const bool streamRead = fresh.Deserialize(stream, embedded);
    QV_FUZZ_CHECK(read == streamRead);
    if (read) {
        QV_FUZZ_CHECK(in.GetRemaining() == stream.GetRemaining());
        QV_FUZZ_CHECK(Write(object, exportSize) == Write(fresh, exportSize));
    }
    return read;
}

template <class M> bool Read(M& object, const std::uint8_t* data, std::size_t size, bool exportSize)
{
    M fresh;
    return ReadBothWays(object, fresh, data, size, exportSize);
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

/// The round trip of a catalogue channel's payload, built only from its entry.
void CheckChannel(const Protocol::ChannelEntry& entry, const std::uint8_t* data, std::size_t size)
{
    for (bool exportSize : {false, true}) {
        const auto message = entry.makePayload();
        const auto reference = entry.makePayload();
        if (!ReadBothWays<SerializableObject>(*message, *reference, data, size, exportSize))
            continue;
        const std::vector<std::uint8_t> once = Write(*message, exportSize);
        const auto again = entry.makePayload();
        const auto againReference = entry.makePayload();
        QV_FUZZ_CHECK(ReadBothWays<SerializableObject>(*again, *againReference, once.data(), once.size(), exportSize));
        QV_FUZZ_CHECK(Write(*again, exportSize) == once);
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
    if (data[0] < 0x80) {
        checkers[data[0] % (sizeof checkers / sizeof checkers[0])](data + 1, size - 1);
        return 0;
    }
    if (size < 2)
        return 0;
    const auto direction = data[0] & 1 ? Protocol::Direction::toClient : Protocol::Direction::toServer;
    const auto service = data[0] & 2 ? Protocol::Service::information : Protocol::Service::session;
    const Protocol::ChannelEntry* entry = Protocol::FindChannel(service, direction, data[1]);
    if (!entry || entry->IsSignal())
        return 0;
    if (entry == Protocol::FindChannel(Protocol::Service::session, Protocol::Direction::toClient,
                                       Protocol::Send::WorldDelta::id))
        CheckWorldDelta(data + 2, size - 2); // the same payload type, with the apply path
    else
        CheckChannel(*entry, data + 2, size - 2);
    return 0;
}
