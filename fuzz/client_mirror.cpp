// client_mirror.cpp - fuzz target for the server messages that change the client's mirror.
//
// The input is a sequence of messages: a kind byte, a length byte, then that many payload bytes,
// read by the protocol's record of the kind (embedded form). Each record that reads is applied
// through the mirror's entry points as the client's handlers apply it: markers made and deleted,
// Kelmite chunks of factions 1 to 3, coverage updates, units and structures spawned, moved,
// removed and given away, the round advanced with its marker expiry. Timed messages (motions,
// unit and structure states, removals, precise attacks, turret rotations, explosions) go into the
// replay's pending queue, and an animate message replays them in the animation phase until the
// replay is done (bounded). Whatever the bytes, nothing may end the program; after every message
// the registry must hold exactly the listed entities, the marker maps their markers, and every
// Kelmite faction's map its unit count; after every replay each vehicle stands where the replay
// shows it (preAnimationLocation = location) and no entity is left lifted.
#include <cstdint>
#include <cstring>

#include "client/components/animation/driver.h"
#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "client/mirror/entities.h"
#include "client/mirror/factions.h"
#include "client/mirror/gridMirror.h"
#include "client/mirror/markers.h"
#include "client/mirror/mirrorWorld.h"
#include "fuzz/client_fuzz.h"
#include "fuzz/fuzz_check.h"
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

namespace {

enum Kind : std::uint8_t {
    CreateMarker,
    DestroyMarker,
    KelmiteChunk,
    ResourceUpdate,
    NewMobile,
    NewStructure,
    Motion,
    Destroy,
    ChangeOwner,
    NextRound,
    TimedMotion,
    TimedMobileState,
    TimedStructureState,
    TimedRemoval,
    TimedAttack,
    TimedRotation,
    TimedExplosion,
    Animate,
    kindCount
};

Client::MirrorWorld mirror;
Client::MirrorEvents sink;

template <class T> bool Read(T& record, const std::uint8_t* p, std::size_t n)
{
    return DeserializeFromMemory(record, p, static_cast<ISerializable::serial_size_t>(n), false);
}

/// The faction of an id a message names: the own faction for the first byte 0, else a plain
/// faction made when first heard of.
std::shared_ptr<Objects::Faction> OwnerOf(const TUniqueID& id)
{
    if (id.bytes[0] == 0)
        return Client::OwnFaction();
    return Client::GetOrCreateFaction(id, Client::plainFaction);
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

template <class Message> void Schedule(const std::uint8_t* p, std::size_t n)
{
    Message m;
    if (Read(m, p, n))
        Animation::Schedule(m);
}

void Apply(std::uint8_t kind, const std::uint8_t* p, std::size_t n)
{
    const RoundNumber now = RuntimeConfig::round.load();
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
    case ResourceUpdate: {
        Protocol::ResourceUpdate u;
        if (Read(u, p, n))
            Client::UpdateResourceMap(static_cast<char>(u.resource.value), u.coverage.pointer(), u.coverage.Count());
        break;
    }
    case NewMobile: {
        Protocol::NewMobileEntity e;
        if (!Read(e, p, n))
            break;
        const auto owner = OwnerOf(e.owner.value);
        Client::SpawnMobileEntity(owner, e.state.state.id.value, e.state.state.location,
                                  static_cast<std::uint8_t>(e.type.value), static_cast<std::uint8_t>(e.tool.value),
                                  true, Client::IsOwnFaction(owner.get()));
        break;
    }
    case NewStructure: {
        Protocol::StructureConstruction s;
        if (!Read(s, p, n))
            break;
        const auto owner = OwnerOf(s.owner.value);
        Client::SpawnStructure(owner, s.state.state.id.value, s.state.state.location,
                               static_cast<std::uint8_t>(s.type.value), true, Client::IsOwnFaction(owner.get()));
        break;
    }
    case Motion: {
        Protocol::MobileEntityMotion m;
        if (!Read(m, p, n))
            break;
        if (const auto e = Objects::GetEntity(m.id.value); e && e->IsMobile() && e->isInserted)
            Client::Relocate(*e, m.to, true);
        break;
    }
    case Destroy: {
        Protocol::DestroyEntity d;
        if (!Read(d, p, n))
            break;
        const auto type = static_cast<Objects::RemovalType>(d.removalType.value);
        // The storage roads belong to the hangars, not to this message.
        const bool handled = type == Objects::RemovalType::Vanished || type == Objects::RemovalType::ControlledExplosion ||
                             type == Objects::RemovalType::UncontrolledExplosion ||
                             type == Objects::RemovalType::ChangingOwnership;
        if (const auto e = Objects::GetEntity(d.id.value); e && e->isInserted && handled) {
            float time = 0.0f;
            Objects::Remove(e, type, time, false, true);
        }
        break;
    }
    case ChangeOwner: {
        Protocol::ChangeEntityOwner c;
        if (!Read(c, p, n))
            break;
        const auto e = Objects::GetEntity(c.id.value);
        const auto owner = OwnerOf(c.owner.value);
        if (e && e->isInserted && owner)
            Client::ChangeOwner(e, owner, Client::IsOwnFaction(owner.get()));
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
    case TimedMotion:
        Schedule<Protocol::MobileEntityMotion>(p, n);
        break;
    case TimedMobileState:
        Schedule<Protocol::MobileState>(p, n);
        break;
    case TimedStructureState:
        Schedule<Protocol::StructureState>(p, n);
        break;
    case TimedRemoval:
        Schedule<Protocol::DestroyEntity>(p, n);
        break;
    case TimedAttack:
        Schedule<Protocol::PreciseAttackTrajectory>(p, n);
        break;
    case TimedRotation:
        Schedule<Protocol::EntityTurretRotation>(p, n);
        break;
    case TimedExplosion:
        Schedule<Protocol::Explosion>(p, n);
        break;
    case Animate:
        Replay();
        break;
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
    ClientFuzz::SetUp(mirror, sink);
    if (!Grid::Resource::Find("Fuel"))
        Grid::RegisterResource("Fuel", ';', 0.5f, 0.5f, 0.5f, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Animation::ResetReplay();
    Client::FlushMirror();
    Grid::ClearWorld();
    RuntimeConfig::round.store(RoundNumber{20, 0});
    TUniqueID ownID{};
    ownID.bytes[0] = 0;
    ownID.bytes[1] = 1;
    Client::SetOwnFaction(Client::GetOrCreateFaction(ownID, Client::plainFaction));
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
