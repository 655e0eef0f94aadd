// worldEvents.cpp - the server's world-event hooks (see worldEvents.h).
#include "server/rules/worldEvents.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "server/sessionState/networkState.h"
#include "server/rules/factionDeath.h"
#include "server/rules/phase.h"
#include "server/rules/stateBroadcast.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/grid/closest_cell.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/structure.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/worldEntity.h"
#include "shared/objects/worldValues.h"
#include "shared/protocol/channels.h"
#include "shared/protocol/describe.h"
#include "shared/rules/sphereVolume.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Game {

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;
using RuntimeConfig::Phase;

constinit System::InstallSlot<PeerOutlet> outletSlot;

constexpr int roughDrawLimit = 1000;

Text Number(float value)
{
    return Text::FromFloat(value);
}

const char* Flag(bool value)
{
    return value ? "true" : "false";
}

// The per-client lines of a round are the hooks' most frequent work: their texts are built only
// when the record goes somewhere (Logging::LogLazily).
using Logging::LogEntityLazily;
using Logging::LogLazily;

/// The phase-dependent stamp: set in the command phases.
Protocol::Timestamp PhaseStamp(float time)
{
    const Phase phase = RuntimeConfig::phase.load();
    Protocol::Timestamp stamp;
    stamp.flag = phase == Phase::CommandPhase || phase == Phase::KelmiteCommandPhase;
    stamp.time = time;
    return stamp;
}

Protocol::Timestamp AnimatedStamp(float time)
{
    Protocol::Timestamp stamp;
    stamp.flag = false;
    stamp.time = time;
    return stamp;
}

/// A message framed once per event into the thread's shared blocks and handed to every receiver.
/// Inside a wake batch, without an installed outlet, the receivers that have a fan-out slot are
/// collected as bits and the frame is logged once for all of them when the event's Encoded goes
/// (TCP::WakeBatch invariant 7): a delivery then sets a bit instead of reaching the writer.
class Encoded {
public:
    Encoded(std::uint32_t channel, const SerializableObject& message) : channel(channel), outlet(outletSlot.Installed())
    {
        thread_local TCP::FrameArena arena;
        frame = arena.Frame(channel, message);
        if (!outlet)
            if (TCP::WakeBatch* current = TCP::WakeBatch::Current(); current && current->Id() != 0)
                batch = current;
    }
    ~Encoded() { Log(); }
    /// Logs the frame for the receivers collected so far (once).
    void Log() const
    {
        if (any)
            batch->FanOut(frame, receivers);
        any = false;
        std::fill(std::begin(receivers), std::end(receivers), 0);
    }
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;
    /// To(peer), by the batch's log when client's peer has a slot.
    [[gnu::always_inline]] void To(const Network::Client& client, TCP::Peer& peer) const
    {
        if (batch) {
            if (const std::uint32_t slot = client.FanOutSlot(peer); slot != TCP::WakeBatch::noSlot) {
                receivers[slot / 64] |= std::uint64_t{1} << (slot % 64);
                any = true;
                return;
            }
        }
        To(peer);
    }
    /// Hands the frame to the installed outlet (looked up once for all receivers), or queues it
    /// by reference on the peer's writer; inlined into the receiver loops, whose every delivery
    /// passes here.
    [[gnu::always_inline]] void To(TCP::Peer& peer) const
    {
        if (outlet)
            outlet->DeliverFrame(peer, channel, frame);
        else
            peer.writer.WriteFrame(frame);
    }
    void To(const TCP::PeerReference::Held& peer) const
    {
        if (peer)
            To(*peer);
    }
    /// To(client, peer) for each client of clients in order whose peer is live and that
    /// admits(client) lets in (asked only then). Inside a batch the loop uses the batch this
    /// frame found instead of asking the thread for it twice per delivery, with admits inlined:
    /// a round's motions, turns and shots are nearly all of its deliveries, a few cycles each
    /// (the loop took a sixth less time).
    template <class Admits>
    [[gnu::always_inline]] void ToEach(const std::vector<std::shared_ptr<Network::Client>>& clients, Admits&& admits) const
    {
        if (!batch) {
            for (const auto& client : clients) {
                const TCP::PeerReference::Held peer = client->ResolvePeer();
                if (peer && admits(*client))
                    To(*peer);
            }
            return;
        }
        for (const auto& client : clients) {
            const Network::Client& c = *client;
            TCP::Peer* peer = c.PeerIn(batch->Id());
            if (!peer || !admits(c))
                continue;
            if (const std::uint32_t slot = c.FanOutSlotIn(*batch, *peer); slot != TCP::WakeBatch::noSlot) {
                receivers[slot / 64] |= std::uint64_t{1} << (slot % 64);
                any = true;
            } else {
                To(*peer);
            }
        }
    }

private:
    std::uint32_t channel;
    PeerOutlet* outlet; ///< the installed one, or null for the peers' writers
    TCP::SharedFrame frame;
    TCP::WakeBatch* batch = nullptr; ///< the thread's batch when receivers are logged
    mutable std::uint64_t receivers[TCP::WakeBatch::fanOutWords]{}; ///< their slots' bits
    mutable bool any = false;        ///< a bit is set
};

/// The faction sees the entity at time (its own always), by the installed sight rules: a loop
/// over the clients looks them up once (Objects::Faction::IsVisibleAt looks them up per call).
[[gnu::always_inline]] inline bool FactionSees(Objects::SightRules& sight, const std::shared_ptr<Objects::Faction>& faction,
                 const Objects::EntityRef& entity, float time)
{
    return faction && (faction == entity->owner || sight.IsVisibleAt(*faction, entity, time));
}

/// The visibility test without its peer part.
[[gnu::always_inline]] inline bool HasAccess(Objects::SightRules& sight, const Network::Client& client, const Objects::EntityRef& entity, float time)
{
    return client.spectator || FactionSees(sight, client.faction, entity, time);
}

/// The owner's client and then every spectator, each with a live peer.
void SendToOwnerAndSpectators(const Objects::EntityRef& entity, std::uint32_t channel, const SerializableObject& message)
{
    const Encoded encoded(channel, message);
    if (const std::shared_ptr<Network::Client> owner = Network::FindClient(entity->owner))
        encoded.To(owner->ResolvePeer());
    for (const auto& spectator : Network::Spectators())
        encoded.To(spectator->ResolvePeer());
}

/// The detection radius of a resource-revealing vehicle, or a negative value for any other unit.
float RevealRadius(const Objects::EntityRef& unit)
{
    if (!unit->IsVehicle())
        return -1.0f;
    const std::shared_ptr<Objects::TurretBase> turret = Objects::WorldEntity::GetTurret(unit);
    if (!turret || !turret->GetTool().detectsResources)
        return -1.0f;
    return unit->ApplyEMPFalloff(unit->GetSightRange(), 2.0f);
}

/// "(now)" in a command phase, else " at time=" + t.
Text WhenText(const Protocol::Timestamp& stamp, float t)
{
    return stamp.flag.value ? Text("(now)") : Text(" at time=") + Number(t);
}

/// A line about a client's peer (when it can be locked) and an entity.
void LogAbout(const Logging::MessageType& type, const std::shared_ptr<TCP::Peer>& peer,
              const Objects::EntityRef& entity, const Text& text)
{
    if (peer) {
        Network::PeerConnection connection(*peer);
        Logging::LogConnection(type, &connection, text);
    } else {
        Logging::LogEntity(type, entity.get(), text);
    }
}

/// The terraformer rule of a new unit (basesRequired): its owner's survival is looked at again.
void NoteTerraformer(const Objects::MobileEntity& unit)
{
    const std::shared_ptr<Objects::Faction>& owner = unit.owner;
    if (!Settings::GetValues().basesRequired || !owner || unit.GetWorkRate(0) == 0 || owner->hasTerraformer)
        return;
    Logging::LogEntity({Severity::Debug, 0}, &unit, "Recognized as terraformer. Reevaluating survivial conditions");
    owner->hasTerraformer = true;
    Text reason;
    if (owner->MeetsStationRequirements(reason)) {
        if (owner->deathCountdown > 0) {
            owner->deathCountdown = 0;
            if (const std::shared_ptr<Network::Client> client = Network::FindClient(owner))
                client->SendGameProgress(false, reason);
        }
    } else {
        Logging::LogEntity({Severity::Debug, 0}, &unit, Text("Nope: ") + reason);
    }
}

std::uint8_t PublicRemovalCode(Objects::RemovalType type)
{
    switch (type) {
    case Objects::RemovalType::ControlledExplosion:
    case Objects::RemovalType::UncontrolledExplosion:
        return 3;
    default:
        return 0;
    }
}

/// The clients of the factions whose sight covers a voxel of the sphere, in ForEachFaction's
/// order (the Nexus first), appended to seers. Only a faction with a sight and a client can add
/// a receiver, so only those are decided: cell by cell on the walk, which ends as soon as every
/// one of them is known to see the blast. A faction sees a voxel when its count there is above
/// 0, which the summary of its sight table tells in one word per column (VisibilityState
/// invariant 7): the 4 bytes of each faction's column lie in a table a 32nd the size of the
/// counters', so a blast's look-ups meet far fewer pages and cache lines, and the word of a
/// cell is fetched for every undecided faction before any is looked at, so their misses
/// overlap. The clients are named by raw pointers: the hooks never change the session tables
/// (promise 1).
class BlastSight {
public:
    void Find(const Objects::Sphere& sphere, std::vector<Network::Client*>& seers)
    {
        if (!PlayedIsCurrent())
            ListPlayed();
        candidates.clear();
        views.clear();
        for (const Played& p : played) // the table keeps each faction alive
            if (p.faction->sight) {
                views.push_back(std::as_const(p.faction->sight->visibility.stacks).CountedLayers());
                candidates.push_back(p.client);
            }
        sees.assign(candidates.size(), 0);
        std::size_t undecided = candidates.size();
        if (undecided != 0)
            Objects::WalkSphereVolume(sphere, [&](const Objects::FineVolumeStack& v) {
                const std::int32_t from = std::max(0, v.fromLayer);
                const std::int32_t to = std::min<std::int32_t>(v.toLayer, Grid::CellStack::Range);
                if (from >= to)
                    return true;
                const std::uint32_t below = to == 32 ? ~0u : (1u << to) - 1;
                const std::uint32_t layers = below & ~((1u << from) - 1);
                for (std::size_t k = 0; k < views.size(); ++k)
                    if (!sees[k])
                        __builtin_prefetch(&views[k][v.stack]);
                for (std::size_t k = 0; k < views.size(); ++k)
                    if (!sees[k] && (views[k][v.stack] & layers) != 0) {
                        sees[k] = 1;
                        --undecided;
                    }
                return undecided != 0;
            });
        for (std::size_t k = 0; k < candidates.size(); ++k)
            if (sees[k])
                seers.push_back(candidates[k]);
    }

private:
    /// A faction of ForEachFaction's order that has a client.
    struct Played {
        Objects::Faction* faction = nullptr;
        Network::Client* client = nullptr;
    };

    /// Two weak references name the same control block (without an atomic operation), so the
    /// same object: the block cannot be reused while either holds it.
    template <class A, class B> static bool SameOwner(const A& a, const B& b)
    {
        return !a.owner_before(b) && !b.owner_before(a);
    }

    /// played still follows from the faction list, the Nexus and the client table. A faction
    /// with a client cannot go while the table keeps it, and one without adds no receiver, so
    /// the list's control blocks, the Nexus's and the table's change count decide it: locking
    /// each faction and looking its client up was a third of a blast's time with 64 clients.
    bool PlayedIsCurrent() const
    {
        if (Network::clientByFaction().Changes() != listedChanges || !SameOwner(listedNexus, Objects::Faction::nexus) ||
            listed.size() != Objects::factions.size())
            return false;
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (!SameOwner(listed[i], Objects::factions[i]))
                return false;
        return true;
    }

    /// Lists the factions with a client afresh, the Nexus first.
    void ListPlayed()
    {
        played.clear();
        auto consider = [&](const std::shared_ptr<Objects::Faction>& f) {
            if (Network::Client* client = f ? Network::ClientOf(f) : nullptr)
                played.push_back(Played{f.get(), client});
        };
        consider(Objects::Faction::nexus);
        for (const auto& entry : Objects::factions)
            consider(entry.lock());
        listed = Objects::factions;
        listedNexus = Objects::Faction::nexus;
        listedChanges = Network::clientByFaction().Changes();
    }

    std::vector<Played> played;                         ///< as of listed, listedNexus and listedChanges
    std::vector<std::weak_ptr<Objects::Faction>> listed; ///< Objects::factions when played was listed
    std::weak_ptr<Objects::Faction> listedNexus;         ///< the Nexus then
    std::uint64_t listedChanges = ~std::uint64_t{0};     ///< the client table's change count then
    std::vector<Network::Client*> candidates;                   ///< the clients of factions with a sight
    std::vector<const std::uint32_t*> views; ///< their sight tables' summaries, a word per column
    std::vector<std::uint8_t> sees;                             ///< decided: a voxel is covered
};

/// The rough flight of a shot for clients that do not see its shooter (promise 4).
Protocol::VagueAttackTrajectory RoughTrajectory(const Objects::AttackDescription& attack,
                                                const Math::TVec3<float>& centre, float time)
{
    const Objects::EntityRef& attacker = attack.attacker;
    LogEntityLazily({Severity::Common, 0}, attacker.get(), [&] {
        return Text("Tracing rough trajectory to ") + centre.ToString() + " in " + Number(attack.flightTime) +
               " seconds";
    });
    float mountHeight = 0.0f;
    const std::shared_ptr<Objects::TurretBase> base = attacker->GetTurret(mountHeight);
    if (!base)
        QV_FATAL("[base] evaluates to false");
    const auto& grid = Grid::Setup<5>::grid;
    const Math::TVec3<float> origin{attacker->system.m[3][0], attacker->system.m[3][1], attacker->system.m[3][2]};
    const Math::TVec3<float> launch = origin + grid.GetCell(attacker->location.stackID).position * mountHeight;
    const float range = base->GetAttackRange();
    const float s = 0.2f * range;

    Protocol::VagueAttackTrajectory rough;
    rough.timestamp = AnimatedStamp(time - attack.flightTime);
    rough.flightTime = attack.flightTime;
    rough.weapon = static_cast<Protocol::ConstName>(base->GetTool().id);
    rough.weaponValue = range;
    rough.value = attack.launchAngle;
    rough.target = attack.target;
    Math::TVec3<float> p = launch;
    for (int draw = 0; draw < roughDrawLimit; ++draw) {
        const float uz = static_cast<float>(DrawServerRandom()) * 2.0f / 32767.0f - 1.0f;
        const float uy = static_cast<float>(DrawServerRandom()) * 2.0f / 32767.0f - 1.0f;
        const float ux = static_cast<float>(DrawServerRandom()) * 2.0f / 32767.0f - 1.0f;
        p = Math::TVec3<float>{launch.x + s * ux, launch.y + s * uy, launch.z + s * uz};
        const float r = Math::Length(p);
        Objects::TrajectoryEndpoint target;
        target.cell.stackID = Grid::FindClosestCell(grid, p);
        // Far from the shooter the radius leaves the column: the layer stays within the stack.
        target.cell.height = std::clamp(Objects::Trajectory::LayerOfRadius(r), -Grid::CellStack::HalfRange,
                                        Grid::CellStack::HalfRange - 1);
        target.position = p;
        target.radius = r;
        float angle = 0.0f;
        const bool hit = attacker->CanHitCell(attacker->location, target, angle);
        rough.value = angle;
        if (hit)
            break;
    }
    rough.launch = p;
    return rough;
}

} // namespace

void PeerOutlet::Deliver(TCP::Peer& peer, std::uint32_t channel, const unsigned char* bytes, std::uint64_t size)
{
    peer.writer.WriteRaw(channel, bytes, size);
}

void PeerOutlet::DeliverFrame(TCP::Peer& peer, std::uint32_t channel, const TCP::SharedFrame& frame)
{
    Deliver(peer, channel, frame.Payload(), frame.PayloadSize());
}

void WriteFrame(TCP::Peer& peer, const TCP::SharedFrame& frame)
{
    peer.writer.WriteFrame(frame);
}

PeerOutlet& InstalledPeerOutlet()
{
    return outletSlot.Current();
}

PeerOutlet* InstallPeerOutlet(PeerOutlet* outlet)
{
    return outletSlot.Install(outlet);
}

void SendToPeer(TCP::Peer& peer, std::uint32_t channel, const SerializableObject& message)
{
    Encoded(channel, message).To(peer);
}

std::uint32_t GetRequiredNexusPortCount()
{
    if (!Settings::GetValues().empZones)
        return 2;
    const std::uint32_t n = Objects::GetWorldValues().maxFactionCount;
    const std::uint32_t c = (n + 2) / 3;
    return std::min<std::uint32_t>(3, std::max<std::uint32_t>(2, c));
}

std::uint32_t DrawServerRandom()
{
    Server::randomState = Server::randomState * 1103515245u + 12345u;
    return (Server::randomState >> 16) & 0x7FFFu;
}

void WorldEventDistributor::SignalNewMobileEntityToOwner(const Objects::EntityRef& unit, bool wasRegistered, float time)
{
    const auto mobile = std::dynamic_pointer_cast<Objects::MobileEntity>(unit);
    if (!mobile)
        return;
    const Protocol::Timestamp stamp = PhaseStamp(time);
    if (wasRegistered) {
        Protocol::MobileState state;
        DescribeMobileEntity(state, *mobile, true, stamp, allChanges);
        SendToOwnerAndSpectators(unit, Protocol::Send::MobileState::id, state);
    } else {
        Protocol::NewMobileEntity message;
        DescribeNewMobileEntity(message, *mobile, true, stamp);
        SendToOwnerAndSpectators(unit, Protocol::Send::NewMobileEntity::id, message);
    }
    if (const float radius = RevealRadius(unit); radius >= 0.0f)
        SendResourceUpdate(unit->owner, unit->location, radius, stamp);
    NoteTerraformer(*mobile);
}

void WorldEventDistributor::SignalNewStructureToOwner(const Objects::EntityRef& structure, float time)
{
    const auto s = std::dynamic_pointer_cast<Objects::Structure>(structure);
    if (!s)
        return;
    Logging::LogEntity({Severity::Common, 0}, s.get(), Text("Signalling new structure to owner at t=") + Number(time));
    Protocol::StructureConstruction message;
    DescribeStructure(message.state, *s, true, PhaseStamp(time), allChanges);
    message.owner = s->owner ? s->owner->id : TUniqueID{};
    message.type = static_cast<Protocol::ConstName>(s->GetTypeCode());
    SendToOwnerAndSpectators(structure, Protocol::Send::StructureConstruction::id, message);
}

void WorldEventDistributor::SignalAppearanceToHostileFaction(const Objects::FactionRef& faction,
                                                             const Objects::EntityRef& entity, float time)
{
    if (!entity) {
        Logging::Log({Severity::NonFatalError, 0}, "Trying to show null");
        return;
    }
    const std::shared_ptr<Network::Client> client = Network::FindClient(faction);
    if (!client)
        return;
    const Protocol::Timestamp stamp = PhaseStamp(time);
    const std::shared_ptr<TCP::Peer> peer = client->peer.lock();
    if (const auto mobile = std::dynamic_pointer_cast<Objects::MobileEntity>(entity)) {
        TCP::Serial<Protocol::NewMobileEntity> message;
        DescribeNewMobileEntity(message.Ref(), *mobile, false, stamp);
        message.Seal();
        if (peer)
            InstalledPeerOutlet().Deliver(*peer, Protocol::Send::NewMobileEntity::id, message.Get().pointer(),
                                          message.Get().Count());
    } else {
        const auto s = std::dynamic_pointer_cast<Objects::Structure>(entity);
        if (!s)
            QV_FATAL((Text("s (with e->GetName()='") + entity->GetName() + "') evaluates to false").c_str());
        TCP::Serial<Protocol::StructureConstruction> message;
        message.Ref().type = static_cast<Protocol::ConstName>(s->GetTypeCode());
        message.Ref().owner = s->owner ? s->owner->id : TUniqueID{};
        DescribeStructure(message.Ref().state, *s, false, stamp, allChanges);
        message.Seal();
        if (peer)
            InstalledPeerOutlet().Deliver(*peer, Protocol::Send::StructureConstruction::id, message.Get().pointer(),
                                          message.Get().Count());
    }
    LogAbout({Severity::Common, 0}, peer, entity, Text("Signalling appearance ") + WhenText(stamp, time));
}

void WorldEventDistributor::SignalDisappearanceToHostileFaction(const Objects::FactionRef& faction,
                                                                const Objects::EntityRef& entity, float time)
{
    if (!entity) {
        Logging::Log({Severity::NonFatalError, 0}, "Trying to hide null");
        return;
    }
    const std::shared_ptr<Network::Client> client = Network::FindClient(faction);
    if (!client)
        return;
    Protocol::DestroyEntity message;
    message.timestamp = PhaseStamp(time);
    message.id = entity->id;
    message.removalType = 0;
    const std::shared_ptr<TCP::Peer> peer = client->peer.lock();
    LogAbout({Severity::Common, 0}, peer, entity, Text("Signalling disappearance ") + WhenText(message.timestamp, time));
    if (peer)
        SendToPeer(*peer, Protocol::Send::DestroyEntity::id, message);
}

void WorldEventDistributor::SignalRemoval(const Objects::EntityRef& entity, Objects::RemovalType type, float time)
{
    if (!entity) {
        Logging::Log({Severity::NonFatalError, 0}, "Trying to remove null");
        return;
    }
    const auto code = static_cast<std::uint8_t>(type);
    if (code > static_cast<std::uint8_t>(Objects::RemovalType::ChangingOwnership))
        QV_FATAL((Text("Unrecognized removal type ") + Objects::RemovalTypeToString(type)).c_str());
    Protocol::DestroyEntity privileged;
    privileged.timestamp = PhaseStamp(time);
    privileged.id = entity->id;
    privileged.removalType = code;
    Protocol::DestroyEntity hostile = privileged;
    hostile.removalType = PublicRemovalCode(type);
    const Encoded privilegedBytes(Protocol::Send::DestroyEntity::id, privileged);
    const Encoded hostileBytes(Protocol::Send::DestroyEntity::id, hostile);
    const bool sendToSelf = type != Objects::RemovalType::EnteredStorage;
    Objects::SightRules& sight = Objects::InstalledSightRules();
    for (const auto& client : Network::Clients()) {
        const TCP::PeerReference::Held peer = client->ResolvePeer();
        const bool access = HasAccess(sight, *client, entity, time);
        if (peer && access) {
            const bool isPrivileged = client->spectator || (client->faction && client->faction == entity->owner);
            if (isPrivileged && !sendToSelf) {
                LogLazily({Severity::Debug, 0}, [&] {
                    return client->ToString() + " reported NOT seeing removal of " + entity->GetName() + " (t=" +
                           Objects::RemovalTypeToString(type) + ", access=true, sendToSelf=false) at time " +
                           Number(time);
                });
                continue;
            }
            LogLazily({Severity::Common, 0}, [&] {
                return client->ToString() + " reported seeing removal of " + entity->GetName() + " at time " +
                       Number(time);
            });
            (isPrivileged ? privilegedBytes : hostileBytes).To(*peer);
        } else {
            LogLazily({Severity::Debug, 0}, [&] {
                return client->ToString() + " reported NOT seeing removal of " + entity->GetName() + " (t=" +
                       Objects::RemovalTypeToString(type) + ", access=" + Flag(access) + ", sendToSelf=" +
                       Flag(sendToSelf) + ") at time " + Number(time) + " - hasPeer=" + Flag(static_cast<bool>(peer));
            });
        }
    }
}

void WorldEventDistributor::SignalMotion(const Objects::EntityRef& unit, const GridSetup<5>::CellIdI& from,
                                         const GridSetup<5>::CellIdI& to, float start, float duration)
{
    if (!unit) {
        Logging::Log({Severity::NonFatalError, 4}, "Trying to move null");
        return;
    }
    Protocol::MobileEntityMotion message;
    message.timestamp = AnimatedStamp(start);
    message.id = unit->id;
    message.from = Grid::LCellIdI{from.stackID, from.height};
    message.to = Grid::LCellIdI{to.stackID, to.height};
    message.duration = duration;
    if (const float radius = RevealRadius(unit); radius >= 0.0f)
        SendResourceUpdate(unit->owner, unit->location, radius, message.timestamp);
    const Encoded encoded(Protocol::Send::Motion::id, message);
    const bool logged = Logging::IsRecorded({Severity::Common, 0});
    const Text name = logged ? unit->GetName() : Text();
    Objects::SightRules& sight = Objects::InstalledSightRules();
    encoded.ToEach(Network::Clients(), [&](const Network::Client& client) __attribute__((always_inline)) {
        if (!HasAccess(sight, client, unit, start))
            return false;
        if (logged)
            Logging::Log({Severity::Common, 0}, client.ToString() + " reported seeing motion of " + name +
                                                    " at time " + Number(start) + "+" + Number(duration));
        return true;
    });
}

void WorldEventDistributor::SignalTurretRotation(const Objects::EntityRef& entity, const Math::TVec3<float>& direction,
                                                 float duration)
{
    if (!entity) {
        Logging::Log({Severity::NonFatalError, 4}, "Trying to let null attack");
        return;
    }
    Protocol::EntityTurretRotation message;
    message.timestamp = AnimatedStamp(entity->time);
    message.duration = duration;
    message.id = entity->id;
    message.direction = direction;
    const Encoded encoded(Protocol::Send::TurretRotation::id, message);
    Objects::SightRules& sight = Objects::InstalledSightRules();
    encoded.ToEach(Network::Clients(),
                   [&](const Network::Client& client) __attribute__((always_inline)) { return HasAccess(sight, client, entity, entity->time); });
}

void WorldEventDistributor::SignalAttack(const Objects::AttackDescription& attack)
{
    const Objects::EntityRef& attacker = attack.attacker;
    if (!attacker) {
        Logging::Log({Severity::NonFatalError, 4}, "NULL attempting attack");
        return;
    }
    LogEntityLazily({Severity::Common, 0}, attacker.get(), [&] {
        return Text("Attacking ") + attack.target.ToString() + " in " + Number(attack.flightTime) + " seconds";
    });
    const float now = attacker->time;
    Protocol::PreciseAttackTrajectory message;
    message.timestamp = AnimatedStamp(now);
    message.flightTime = attack.flightTime;
    message.attacker = attacker->id;
    message.angle = attack.launchAngle;
    message.target = attack.target;
    message.flag = attack.directHitOnly;
    LogEntityLazily({Severity::Debug, 0}, attacker.get(), [&] { return Text("Commencing attack at t=") + Number(now); });
    const Encoded encoded(Protocol::Send::PreciseAttack::id, message);
    Objects::SightRules& sight = Objects::InstalledSightRules();
    encoded.ToEach(Network::Clients(),
                   [&](const Network::Client& client) __attribute__((always_inline)) { return HasAccess(sight, client, attacker, now); });
}

void WorldEventDistributor::SignalExplosion(const Objects::AttackDescription& attack, const Math::TVec3<float>& centre,
                                            float radius, bool impact, bool doomsday, float time)
{
    Protocol::Explosion explosion;
    explosion.timestamp = AnimatedStamp(time);
    explosion.position = centre;
    explosion.radius = radius;
    explosion.flag = impact;

    blastClients.clear();
    if (doomsday && Objects::GetRuleValues().doomsdayWeapons == RuntimeConfig::DoomsdayWeapons::Expose) {
        blastFactions.clear();
        for (const auto& entry : Objects::factions)
            if (std::shared_ptr<Objects::Faction> f = entry.lock())
                blastFactions.push_back(std::move(f));
        if (Objects::Faction::nexus)
            blastFactions.push_back(Objects::Faction::nexus);
        for (const auto& f : blastFactions)
            if (Network::Client* client = Network::ClientOf(f))
                blastClients.push_back(client);
    } else {
        static BlastSight sight; // main thread only, like the walk it uses
        sight.Find(Objects::Sphere{centre.x, centre.y, centre.z, radius}, blastClients);
    }
    for (const auto& spectator : Network::Spectators())
        blastClients.push_back(spectator.get());
    if (blastClients.empty())
        return;

    const Objects::EntityRef& attacker = attack.attacker;
    const float launchTime = time - attack.flightTime;
    // The rough flight is traced (its draws made) whenever there is a shooter, but framed only
    // when a receiver does not see the shooter: a frame nobody gets would keep each receiver's
    // explosions from joining their previous ones in one piece of its queue. Every receiver's
    // bytes are those of the loop below either way: the rough flight (when it gets one), then
    // the explosion.
    std::optional<Protocol::VagueAttackTrajectory> trajectory;
    if (attacker)
        trajectory = RoughTrajectory(attack, centre, time);
    blastPeers.clear();
    bool anyRough = false;
    Objects::SightRules& sight = Objects::InstalledSightRules();
    for (Network::Client* client : blastClients) {
        const TCP::PeerReference::Held peer = client->ResolvePeer();
        if (!peer)
            continue;
        const bool getsRough = trajectory && !client->spectator && !FactionSees(sight, client->faction, attacker, launchTime);
        anyRough = anyRough || getsRough;
        blastPeers.push_back(BlastPeer{client, peer, getsRough});
    }
    std::optional<Encoded> rough;
    if (anyRough)
        rough.emplace(Protocol::Send::VagueAttack::id, *trajectory);
    const Encoded encoded(Protocol::Send::Explosion::id, explosion);
    for (const BlastPeer& receiver : blastPeers) {
        if (receiver.getsRough)
            rough->To(*receiver.client, *receiver.peer);
        encoded.To(*receiver.client, *receiver.peer);
    }
    if (rough)
        rough->Log(); // each receiver's rough flight goes before its explosion
    encoded.Log();
    blastPeers.clear(); // holds no peer between calls
}

void WorldEventDistributor::CheckNexusPortGoal(const Objects::FactionRef& faction)
{
    if (!faction || RuntimeConfig::phase.load() == Phase::EndOfGame ||
        Settings::GetValues().gameGoal != Settings::GameGoal::ConquerNexus)
        return;
    if (faction->nexusPortsControlled < GetRequiredNexusPortCount()) {
        if (const std::shared_ptr<Network::Client> client = Network::FindClient(faction)) {
            Text reason;
            if (Settings::GetValues().basesRequired && faction->deathCountdown > 0)
                faction->MeetsStationRequirements(reason);
            client->SendGameProgress(false, reason);
        }
        return;
    }
    ChangePhase(Phase::EndOfGame, -1.0f);
    winningFaction = faction;
    for (const auto& client : Network::Clients())
        client->SendGameProgress(true, "<null>");
}

} // namespace Game
