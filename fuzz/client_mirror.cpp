// client_mirror.cpp - fuzz target for the server messages that change the client's mirror.
//
// The input is a sequence of messages: a kind byte, a length byte, then that many payload bytes,
// read by the protocol's record of the kind (embedded form). The world messages (channels 13 to
// 21, 24 to 26 and 40) go to the client's own handlers, immediate or animated as their
// timestamps say, in any order; markers are made and deleted, Kelmite chunks of factions 1 to 3
// applied, the session's own faction id known or not (or a spectator's), the round advanced with
// its marker expiry, and an animate message replays what is pending in the animation phase until
// the replay is done (bounded). Whatever the bytes, nothing may end the program; after every
// message the registry must hold exactly the listed entities, the marker maps their markers, and
// every Kelmite faction's map its unit count; after every replay each vehicle stands where the
// replay shows it (preAnimationLocation = location) and no entity is left lifted.
//
// Every input starts from the same cleared world: the world and discovery stores get back the
// columns the input before wrote (fuzz_kept_store.h), instead of being cleared voxel by voxel.
#include <cstdint>
#include <cstring>

#include "client/components/animation/driver.h"
#include "client/components/animation/sequencer.h"
#include "client/mirror/entities.h"
#include "client/mirror/factions.h"
#include "client/mirror/gridMirror.h"
#include "client/mirror/markers.h"
#include "client/mirror/mirrorWorld.h"
#include "fuzz/client_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_kept_store.h"
#include "fuzz/fuzz_pool.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "include/package/native.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/objectModel.h"
#include "shared/protocol/commands.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/session_messages.h"
#include "shared/protocol/world_events.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/support/client/worldHandlerScene.h"

namespace {

using ClientFuzz::Handle;
using ClientFuzz::Read;

enum Kind : std::uint8_t {
    CreateMarker,
    DestroyMarker,
    KelmiteChunk,
    NextRound,
    Animate,
    Session,
    WorldDelta,
    Explosion,
    NewMobile,
    MobileState,
    Motion,
    PreciseAttack,
    VagueAttack,
    TurretRotation,
    ChangeOwner,
    NewStructure,
    StructureState,
    Destroy,
    ResourceUpdate,
    kindCount
};

using Scene = ClientTest::WorldHandlerScene;

Scene& TheScene()
{
    static Scene* scene = new Scene; // lives to the end of the process, as the client's does
    return *scene;
}

/// The own faction's id.
TUniqueID OwnID()
{
    TUniqueID id{};
    id.bytes[1] = 1;
    return id;
}

Client::MirrorWorld mirror;
Client::MirrorEvents sink;

/// The cleared world and discovery stores every input starts from.
FuzzKeptStore& ClearedWorld()
{
    static FuzzKeptStore& kept = *new FuzzKeptStore;
    return kept;
}
FuzzKeptStore& ClearedDiscovery()
{
    static FuzzKeptStore& kept = *new FuzzKeptStore;
    return kept;
}


/// Replays what is pending in the animation phase until the replay is done: 64 steps of the
/// round's window, then one step that reaches every finite time. A replay of times beyond that
/// is taken down as a new session would, its lifted vehicles put back first.
void Replay()
{
    RuntimeConfig::phase.store(RuntimeConfig::Phase::AnimationPhase);
    Animation::timeWindow() = 1.0f;
    for (int i = 0; i < 64 && !Animation::AllDone(); ++i)
        Animation::Update();
    if (!Animation::AllDone()) {
        Animation::timeWindow() = 3.4e38f;
        Animation::Update();
    }
    if (!Animation::AllDone()) {
        Animation::RestoreDisplaced();
        Animation::ResetSequencer();
        for (const auto& v : Objects::vehicles)
            v->preAnimationLocation = v->location;
        return;
    }
    for (const auto& v : Objects::vehicles)
        QV_FUZZ_CHECK(v->preAnimationLocation == v->location);
    QV_FUZZ_CHECK(Animation::displaced().Count() == 0);
}


void Apply(std::uint8_t kind, const std::uint8_t* p, std::size_t n)
{
    const RoundNumber now = RuntimeConfig::round.load();
    Network::WorldHandlers& h = TheScene().handlers;
    switch (kind % kindCount) {
    case CreateMarker: {
        Protocol::Marker m;
        if (Read(m, p, n))
            Client::Markers().Create(m, now);
        break;
    }
    case DestroyMarker: {
        Package::Native<TUniqueID> id;
        if (Read(id, p, n))
            Client::Markers().Destroy(id.value);
        break;
    }
    case KelmiteChunk: {
        if (n == 0)
            break;
        Protocol::KelmiteChunk chunk;
        if (!Read(chunk, p + 1, n - 1))
            break;
        TUniqueID id{};
        id.bytes[0] = 0xEE;
        id.bytes[1] = static_cast<std::uint8_t>(p[0] % 3);
        if (const auto f = Client::GetOrCreateFaction(id, static_cast<std::uint8_t>(1 + p[0] % 3)))
            Client::ApplyKelmiteChunk(static_cast<Kelmites::Faction&>(*f), chunk);
        break;
    }
    case NextRound: {
        const std::uint32_t rounds = n == 0 ? 1 : p[0] % 16;
        RuntimeConfig::round.store(RoundNumber{now.round + rounds, n > 1 ? p[1] % 2u : 0u});
        Client::MarkerStore& store = Client::Markers();
        store.ExpireOutdated(10, RuntimeConfig::round.load());
        const std::vector<Client::MirrorMarker> listed = store.outdated;
        for (const Client::MirrorMarker& m : listed)
            store.Destroy(m.record.id);
        break;
    }
    case Animate:
        Replay();
        break;
    case Session: {
        // Bit 0: the own faction id is known; bit 1: a spectator.
        Network::SessionFlags& session = TheScene().link.session;
        session.haveID = n == 0 || (p[0] & 1) != 0;
        session.amSpectator = n > 0 && (p[0] & 2) != 0;
        break;
    }
    case WorldDelta: Handle<Protocol::WorldDelta>(p, n, [&](auto& m) { h.OnWorldDelta(m); }); break;
    case Explosion: Handle<Protocol::Explosion>(p, n, [&](auto& m) { h.Explosion(m); }); break;
    case NewMobile: Handle<Protocol::NewMobileEntity>(p, n, [&](auto& m) { h.OnNewMobileEntity(m); }); break;
    case MobileState: Handle<Protocol::MobileState>(p, n, [&](auto& m) { h.OnMobileState(m); }); break;
    case Motion: Handle<Protocol::MobileEntityMotion>(p, n, [&](auto& m) { h.MobileEntityMotion(m); }); break;
    case PreciseAttack:
        Handle<Protocol::PreciseAttackTrajectory>(p, n, [&](auto& m) { h.PreciseAttackTrajectory(m); });
        break;
    case VagueAttack: Handle<Protocol::VagueAttackTrajectory>(p, n, [&](auto& m) { h.VagueAttackTrajectory(m); }); break;
    case TurretRotation: Handle<Protocol::EntityTurretRotation>(p, n, [&](auto& m) { h.EntityTurretRotation(m); }); break;
    case ChangeOwner: Handle<Protocol::ChangeEntityOwner>(p, n, [&](auto& m) { h.ChangeEntityOwner(m); }); break;
    case NewStructure: Handle<Protocol::StructureConstruction>(p, n, [&](auto& m) { h.OnNewStructure(m); }); break;
    case StructureState: Handle<Protocol::StructureState>(p, n, [&](auto& m) { h.OnStructureState(m); }); break;
    case Destroy: Handle<Protocol::DestroyEntity>(p, n, [&](auto& m) { h.DestroyEntity(m); }); break;
    case ResourceUpdate: Handle<Protocol::ResourceUpdate>(p, n, [&](auto& m) { h.ResourceUpdate(m); }); break;
    }
}

void CheckInvariants()
{
    const std::uint64_t listed =
        Objects::vehicles.size() + Objects::structures.size() + Objects::storedMobileEntities.size();
    QV_FUZZ_CHECK(Objects::idMap.Count() == listed);
    for (const auto& v : Objects::vehicles)
        QV_FUZZ_CHECK(Objects::GetEntity(v->id) == v);
    for (const auto& s : Objects::structures)
        QV_FUZZ_CHECK(Objects::GetEntity(s->id) == s);
    ClientFuzz::CheckMarkersAndKelmites();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    ClientFuzz::SetUp(mirror, sink);
    TheScene();
    if (!Grid::Resource::Find("Fuel"))
        Grid::RegisterResource("Fuel", ';', 0.5f, 0.5f, 0.5f, 0);
    Grid::ClearWorld();
    ClearedWorld().Keep(Grid::world);
    ClearedDiscovery().Keep(Grid::discovery);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Animation::ResetReplay();
    Client::FlushMirror();
    ClearedWorld().PutBack(Grid::world); // what Grid::ClearWorld makes, but for the bytes it keeps
    ClearedDiscovery().PutBack(Grid::discovery);
    Game::empZoneMask = 0xFFFF;
    RuntimeConfig::round.store(RoundNumber{20, 0});
    Network::SessionFlags& session = TheScene().link.session;
    session = Network::SessionFlags{};
    session.haveID = true;
    session.faction = OwnID();
    Client::SetOwnFaction(Client::GetOrCreateFaction(OwnID(), Client::plainFaction));
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::uint8_t kind = data[at];
        const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
        Apply(kind, data + at + 2, n);
        CheckInvariants();
        at += 2 + n;
    }
    Replay();
    CheckInvariants();
    Animation::ResetReplay();
    return 0;
}
