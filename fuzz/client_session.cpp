// client_session.cpp - fuzz target for the session handlers' messages and the token file.
//
// The input is a sequence of entries: a kind byte, a length byte, then that many payload bytes.
// A kind names a session channel whose record the payload is read as (embedded form, as the
// transport hands a top-level payload over), or the token file (the payload becomes the file and
// the map loads it, then a login runs), or a switch of the AI flag. Every record that reads goes
// to its handler with the session up, in whatever order the bytes give. Whatever they are,
// nothing may end the program, and after every entry the marker maps must hold exactly their
// markers, every Kelmite faction's map its unit count, and the token map at most one entry per
// world the file named.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "client/components/network/clock.h"
#include "client/components/network/discovery.h"
#include "client/components/network/gameLink.h"
#include "client/components/session/sessionHandlers.h"
#include "client/components/session/worldAccessMap.h"
#include "client/mirror/factions.h"
#include "client/mirror/markers.h"
#include "client/mirror/mirrorWorld.h"
#include "client/net.h"
#include "fuzz/client_fuzz.h"
#include "tests/support/client/quietNet.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_temp_file.h"
#include "include/package/native.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using ClientFuzz::Handle;
using ClientFuzz::Read;

enum Kind : std::uint8_t {
    ControlMessage,
    GameProgress,
    PhaseChange,
    Hello,
    FactionResponse,
    FactionID,
    CreateMarker,
    MarkerRefused,
    DestroyMarker,
    Identify,
    Online,
    Offline,
    DoneThinking,
    ThinkingMore,
    EmpZones,
    UnitLimits,
    KelmiteChunk,
    KelmiteColours,
    TokenFile,
    SwitchAI,
    kindCount
};

/// Serialises every package the handlers send, as the transport would, and drops it.
class SerialisingNet : public ClientTest::QuietNet {
public:
    bool SendToServer(std::uint32_t, const SerializableObject& object) override
    {
        unsigned char bytes[8192];
        const auto size = object.GetSerialSize(false);
        QV_FUZZ_CHECK(size <= sizeof bytes);
        ISerializable::serial_size_t written = 0;
        QV_FUZZ_CHECK(SerializeToMemory(object, bytes, sizeof bytes, false, &written));
        return true;
    }
};

struct Scene {
    Scene() : discovery(quit), link(clock, discovery, quit), handlers(link, map), file("client_session")
    {
        handlers.accessPath = file.Path();
        handlers.Install();
        link.playerName = "Fuzz";
    }
    std::atomic<bool> quit{false};
    Network::SystemClock clock;
    Network::Discovery discovery;
    Network::GameLink link;
    Network::WorldAccessMap map;
    Network::SessionHandlers handlers;
    FuzzTempFile file;
};

Client::MirrorWorld mirror;
Client::MirrorEvents sink;
SerialisingNet net;

Scene& TheScene()
{
    static Scene* scene = new Scene; // lives to the end of the process, as the client's does
    return *scene;
}



void Apply(Scene& s, std::uint8_t kind, const std::uint8_t* p, std::size_t n)
{
    Network::SessionHandlers& h = s.handlers;
    using Id = Package::Native<TUniqueID>;
    switch (kind % kindCount) {
    case ControlMessage: Handle<Protocol::ControlMessage>(p, n, [&](auto& m) { h.ControlMessage(m); }); break;
    case GameProgress: Handle<Protocol::GameProgress>(p, n, [&](auto& m) { h.GameProgress(m); }); break;
    case PhaseChange: Handle<Protocol::PhaseChange>(p, n, [&](auto& m) { h.PhaseChange(m); }); break;
    case Hello: Handle<Protocol::Result>(p, n, [&](auto& m) { h.OnHelloResponse(m); }); break;
    case FactionResponse:
        Handle<Protocol::ClientFactionResponse>(p, n, [&](auto& m) { h.ClientFactionResponse(m); });
        break;
    case FactionID: Handle<Protocol::FactionID>(p, n, [&](auto& m) { h.SetFactionID(m); }); break;
    case CreateMarker: Handle<Protocol::Marker>(p, n, [&](auto& m) { h.CreateMarker(m); }); break;
    case MarkerRefused: Handle<Protocol::Marker>(p, n, [&](auto& m) { h.MarkerCreationFailedLimitReached(m); }); break;
    case DestroyMarker: Handle<Id>(p, n, [&](auto& m) { h.DestroyMarker(m.value); }); break;
    case Identify: Handle<Protocol::IdentifyUser>(p, n, [&](auto& m) { h.Identify(m); }); break;
    case Online: Handle<Id>(p, n, [&](auto& m) { h.FactionOnline(m.value, true); }); break;
    case Offline: Handle<Id>(p, n, [&](auto& m) { h.FactionOnline(m.value, false); }); break;
    case DoneThinking: Handle<Id>(p, n, [&](auto& m) { h.FactionThinking(m.value, true); }); break;
    case ThinkingMore: Handle<Id>(p, n, [&](auto& m) { h.FactionThinking(m.value, false); }); break;
    case EmpZones: Handle<Package::Native<unsigned short>>(p, n, [&](auto& m) { h.EmpZoneMask(m.value); }); break;
    case UnitLimits: Handle<Protocol::UnitLimits>(p, n, [&](auto& m) { h.UnitLimits(m); }); break;
    case KelmiteChunk: Handle<Protocol::KelmiteChunk>(p, n, [&](auto& m) { h.KelmiteChunk(m); }); break;
    case KelmiteColours: Handle<Protocol::KelmiteColours>(p, n, [&](auto& m) { h.KelmiteColors(m); }); break;
    case TokenFile: {
        s.file.Write(p, n);
        s.map.Load(s.file.Path());
        QV_FUZZ_CHECK(s.map.Count() <= n / Network::WorldAccessMap::recordSize);
        if (n >= sizeof(TUniqueID))
            std::memcpy(s.link.worldID.bytes, p, sizeof s.link.worldID.bytes);
        h.LogIn();
        break;
    }
    case SwitchAI: s.link.ai = !s.link.ai; break;
    }
}

void CheckInvariants()
{
    ClientFuzz::CheckMarkersAndKelmites();
    QV_FUZZ_CHECK(Grid::voxelBelow.content < 13);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    ClientFuzz::SetUp(mirror, sink);
    Grid::PrepareStores();
    Client::InstallNet(&net);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Scene& s = TheScene();
    s.link.ResetSession();
    s.link.eventsLocked = false;
    s.link.ai = false;
    s.link.gameBegun = false;
    s.map.Clear();
    RuntimeConfig::round.store(RoundNumber{20, 0});
    RuntimeConfig::phase.store(RuntimeConfig::Phase::Uninitialized);
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::uint8_t kind = data[at];
        const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
        Apply(s, kind, data + at + 2, n);
        CheckInvariants();
        at += 2 + n;
    }
    return 0;
}
