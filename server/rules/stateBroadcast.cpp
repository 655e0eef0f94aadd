// stateBroadcast.cpp - the state flush and the terrain and resource senders.
#include "server/rules/stateBroadcast.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <vector>

#include "include/container/buffer.h"
#include "include/net/channel.h"
#include "server/sessionState/networkState.h"
#include "server/settings/settings.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structure.h"
#include "shared/protocol/channels.h"
#include "shared/protocol/describe.h"
#include "shared/protocol/family_delta.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/visibility.h"
#include "shared/sphereGrid/world_data.h"

namespace Game {

bool worldDeltaSent = false;

namespace {

using RuntimeConfig::Phase;

constexpr unsigned familyCount = BaseGrid::NumFamilies;

bool InCommandPhase()
{
    const Phase phase = RuntimeConfig::phase.load();
    return phase == Phase::CommandPhase || phase == Phase::KelmiteCommandPhase;
}

/// The client's peer while it is connected (promise 4).
std::shared_ptr<TCP::Peer> LivePeer(const std::shared_ptr<Network::Client>& client)
{
    std::shared_ptr<TCP::Peer> peer = client ? client->peer.lock() : nullptr;
    return peer && peer->IsConnected() ? peer : nullptr;
}

/// Builds the families flagged in selected of mirror (against view when given) side by side, each
/// its own cells of the view and the mirror, the last flagged one marked last, then sends them to
/// peer (when given) in family order. False when none is flagged.
bool BuildAndSendFamilies(Grid::VisibilityState* view, Grid::WorldData& mirror, const std::uint8_t* selected,
                          Protocol::DeltaMode mode, TCP::Peer* peer)
{
    unsigned last = familyCount;
    for (unsigned f = 0; f < familyCount; ++f)
        if (selected[f])
            last = f;
    if (last == familyCount)
        return false;
    static Protocol::WorldDelta deltas[familyCount];
    Protocol::FamilyDeltaJob jobs[familyCount];
    std::uint64_t count = 0;
    const bool flag = InCommandPhase();
    for (unsigned f = 0; f <= last; ++f)
        if (selected[f])
            jobs[count++] = Protocol::FamilyDeltaJob{view, &mirror, &deltas[f], static_cast<std::uint8_t>(f), flag,
                                                     f == last, mode};
    Protocol::BuildFamilyDeltas(jobs, count);
    if (peer)
        for (std::uint64_t k = 0; k < count; ++k)
            Protocol::Send::WorldDelta().Send(*peer, *jobs[k].delta);
    return true;
}

/// What the two views of one entity kind need: the describer and the channel.
struct StructureKind {
    using Entity = Objects::Structure;
    using Message = Protocol::StructureState;
    static constexpr std::uint32_t channel = Protocol::Send::StructureState::id;
    static void Describe(Message& out, const Entity& e, bool owner, const Protocol::Timestamp& t, std::uint32_t flags)
    {
        DescribeStructure(out, e, owner, t, flags);
    }
    static StringTemplate<char> LogText(std::uint32_t) { return "State change detected"; }
};

struct MobileKind {
    using Entity = Objects::MobileEntity;
    using Message = Protocol::MobileState;
    static constexpr std::uint32_t channel = Protocol::Send::MobileState::id;
    static void Describe(Message& out, const Entity& e, bool owner, const Protocol::Timestamp& t, std::uint32_t flags)
    {
        DescribeMobileEntity(out, e, owner, t, flags);
    }
    static StringTemplate<char> LogText(std::uint32_t flags)
    {
        return StringTemplate<char>("State change detected (") + StringTemplate<char>(flags) + ")";
    }
};

/// One view of the entity being sent (the owner's or the public one), described and serialised
/// once, when its first receiver needs it: most views of a pass have no receiver at all. The
/// message is kept from entity to entity, so its lists keep their blocks; the describers set
/// every member they send, so a kept message writes the bytes a new one would.
template <class Kind> class LazyView {
public:
    explicit LazyView(bool ownerView) : ownerView(ownerView) {}

    /// Makes the view the one of entity (nothing described yet).
    void Begin(const typename Kind::Entity& e, const Protocol::Timestamp& t, std::uint32_t flags)
    {
        entity = &e;
        timestamp = t;
        changeFlags = flags;
        made = false;
    }
    /// Sends the view to client's live peer (promise 4), describing it first if no one had it yet.
    void SendTo(const std::shared_ptr<Network::Client>& client)
    {
        const std::shared_ptr<TCP::Peer> peer = LivePeer(client);
        if (!peer)
            return;
        if (!made)
            Make();
        peer->writer.WriteRaw(Kind::channel, bytes.data(), bytes.size());
    }

private:
    void Make()
    {
        Kind::Describe(message, *entity, ownerView, timestamp, changeFlags);
        const ISerializable::serial_size_t n = message.GetSerialSize(false);
        bytes.resize(n);
        ISerializable::serial_size_t written = 0;
        const bool ok = SerializeToMemory(message, bytes.data(), n, false, &written) && written == n;
        QV_ASSERT(ok);
        made = true;
    }

    const bool ownerView;                       ///< the owner's view, else the public one
    const typename Kind::Entity* entity = nullptr; ///< the entity of this step
    Protocol::Timestamp timestamp;              ///< its timestamp
    std::uint32_t changeFlags = 0;              ///< its change flags
    bool made = false;                          ///< bytes hold this entity's view
    typename Kind::Message message;             ///< kept between entities
    std::vector<unsigned char> bytes;           ///< the view's serial form, kept between entities
};

/// One entity's state step (promises 1, 2 and 4); seen is the same entity.
template <class Kind>
void SendEntityState(typename Kind::Entity& entity, const std::shared_ptr<Objects::WorldEntity>& seen)
{
    static LazyView<Kind> publicView{false};
    static LazyView<Kind> ownerView{true};
    const std::uint32_t flags = entity.changeFlags;
    Logging::LogEntityLazily({Logging::Severity::Common, 0}, &entity, [&] { return Kind::LogText(flags); });
    Protocol::Timestamp timestamp;
    timestamp.flag = InCommandPhase();
    timestamp.time = entity.changeTime;
    publicView.Begin(entity, timestamp, flags);
    ownerView.Begin(entity, timestamp, flags);
    if (flags & publicChangeMask) {
        for (const auto& client : Network::Clients()) {
            if (client->spectator || (client->faction && client->faction == entity.owner))
                ownerView.SendTo(client);
            else if (client->faction && client->faction->IsVisibleAt(seen, entity.changeTime))
                publicView.SendTo(client);
        }
    } else {
        ownerView.SendTo(Network::FindClient(entity.owner));
        for (const auto& spectator : Network::Spectators())
            ownerView.SendTo(spectator);
    }
    entity.changeFlags = 0;
    entity.changeTime = -FLT_MAX;
}

void SendMobileState(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    if (entity->changeFlags == 0)
        return;
    if (auto* mobile = dynamic_cast<Objects::MobileEntity*>(entity.get()))
        SendEntityState<MobileKind>(*mobile, entity);
}

} // namespace

Grid::WorldData& SpectatorMirror()
{
    static Grid::WorldData mirror;
    return mirror;
}

namespace {

/// The storage and sizes of the entity lists, as the state steps last visited them. Lists that
/// are still the same changed only through the world's insertions, which note their entries
/// (Objects::NoteListEntry), so the noted entities hold every listed one with a change flag.
struct TListsVisited {
    const void* storage[3] = {};
    std::size_t sizes[3] = {};

    static TListsVisited Now()
    {
        TListsVisited now;
        now.storage[0] = Objects::vehicles.data();
        now.storage[1] = Objects::storedMobileEntities.data();
        now.storage[2] = Objects::structures.data();
        now.sizes[0] = Objects::vehicles.size();
        now.sizes[1] = Objects::storedMobileEntities.size();
        now.sizes[2] = Objects::structures.size();
        return now;
    }
    bool operator==(const TListsVisited&) const = default;
};

/// The noted entities of one visit, sorted, with a bit filter that answers almost every other
/// entity without a search.
class NotedSet {
public:
    void Take(const std::vector<const Objects::WorldEntity*>& noted)
    {
        entities.assign(noted.begin(), noted.end());
        std::sort(entities.begin(), entities.end());
        entities.erase(std::unique(entities.begin(), entities.end()), entities.end());
        filter.fill(0);
        for (const Objects::WorldEntity* e : entities)
            filter[Bit(e) / 64] |= std::uint64_t{1} << (Bit(e) % 64);
    }
    bool Contains(const Objects::WorldEntity* e) const
    {
        return (filter[Bit(e) / 64] >> (Bit(e) % 64) & 1) != 0 &&
               std::binary_search(entities.begin(), entities.end(), e);
    }
    const std::vector<const Objects::WorldEntity*>& Entities() const { return entities; }

private:
    /// The filter's bit of an entity: its address without the bits every allocation shares.
    static std::size_t Bit(const Objects::WorldEntity* e)
    {
        return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(e) >> 4) % filterBits;
    }
    static constexpr std::size_t filterBits = 4096;

    std::vector<const Objects::WorldEntity*> entities;
    std::array<std::uint64_t, filterBits / 64> filter{};
};

/// Noted entities fewer than the listed ones over this are visited by their places (ListPlaces);
/// a visit by place costs a search and a sort step each where the walk costs a test per listed
/// entity.
constexpr std::size_t placedBelow = 32;

/// The state steps of the listed entities that pass wanted and have a change flag, in the
/// lists' order (promise 1).
template <class Wanted> void VisitChangedEntities(const Wanted& wanted)
{
    for (const std::shared_ptr<Objects::WorldEntity>& v : Objects::vehicles)
        if (wanted(v.get()) && v->changeFlags != 0)
            SendMobileState(v);
    for (const std::shared_ptr<Objects::WorldEntity>& v : Objects::storedMobileEntities)
        if (wanted(v.get()) && v->changeFlags != 0)
            SendMobileState(v);
    for (const auto& structure : Objects::structures)
        if (wanted(structure.get()) && structure->changeFlags != 0)
            SendEntityState<StructureKind>(*structure, structure);
}

/// The place of every listed entity (its list: 0 vehicles, 1 stored units, 2 structures, and
/// its index there), by address, for one state of the lists: a visit of a few noted entities
/// then takes them in the lists' order without walking the lists. Built once the lists kept
/// their storage and sizes over two targeted visits, so that lists that change at most passes
/// (a round of blasts) are not placed anew at each. A place is checked against its list before
/// it is used: the lists may have been written since with their sizes kept (a removal and an
/// insertion), and then an entity that is not found, or found elsewhere, has them placed again.
class ListPlaces {
public:
    /// Visits the noted entities that have a change flag, in the lists' order, exactly as
    /// VisitChangedEntities with noted's test does; false when it did not (and did nothing).
    bool VisitNoted(const NotedSet& noted)
    {
        const TListsVisited now = TListsVisited::Now();
        bool fresh = false; // places taken from the lists as they are now
        if (!(builtFor == now)) {
            if (!(seenFor == now)) { // the first targeted visit of the lists in this state
                seenFor = now;
                return false;
            }
            Build(now);
            fresh = true;
        }
        if (!usable)
            return false;
        chosen.clear();
        for (std::size_t k = 0; k < noted.Entities().size(); ++k) {
            const Objects::WorldEntity* e = noted.Entities()[k];
            const Place* p = Find(e);
            if (p && At(*p) == e) {
                chosen.push_back(*p);
                continue;
            }
            if (fresh) {
                if (p)
                    return false; // defensive: a place just taken from the lists names another entity
                continue;         // not listed: the walk would not meet it either
            }
            Build(now);
            if (!usable)
                return false;
            fresh = true;
            chosen.clear();
            k = static_cast<std::size_t>(-1); // every noted entity again, from the new places
        }
        std::sort(chosen.begin(), chosen.end(), [](const Place& x, const Place& y) {
            return x.list != y.list ? x.list < y.list : x.index < y.index;
        });
        for (const Place& p : chosen) {
            if (p.list == 0 || p.list == 1) {
                const std::shared_ptr<Objects::WorldEntity>& v =
                    p.list == 0 ? Objects::vehicles[p.index] : Objects::storedMobileEntities[p.index];
                if (v->changeFlags != 0)
                    SendMobileState(v);
            } else {
                const auto& structure = Objects::structures[p.index];
                if (structure->changeFlags != 0)
                    SendEntityState<StructureKind>(*structure, structure);
            }
        }
        return true;
    }

private:
    struct Place {
        const Objects::WorldEntity* entity;
        std::uint32_t list;
        std::uint32_t index;
    };

    /// The entity the lists hold now at p's place, or null past a list's end.
    static const Objects::WorldEntity* At(const Place& p)
    {
        const auto in = [&p](const auto& list) -> const Objects::WorldEntity* {
            return p.index < list.size() ? list[p.index].get() : nullptr;
        };
        return p.list == 0 ? in(Objects::vehicles) : p.list == 1 ? in(Objects::storedMobileEntities) : in(Objects::structures);
    }

    const Place* Find(const Objects::WorldEntity* e) const
    {
        const auto at = std::lower_bound(places.begin(), places.end(), e,
                                         [](const Place& p, const Objects::WorldEntity* x) { return p.entity < x; });
        return at != places.end() && at->entity == e ? &*at : nullptr;
    }

    void Build(const TListsVisited& now)
    {
        places.clear();
        const auto add = [this](const auto& list, std::uint32_t which) {
            for (std::size_t i = 0; i < list.size(); ++i)
                places.push_back(Place{list[i].get(), which, static_cast<std::uint32_t>(i)});
        };
        add(Objects::vehicles, 0);
        add(Objects::storedMobileEntities, 1);
        add(Objects::structures, 2);
        std::sort(places.begin(), places.end(), [](const Place& x, const Place& y) { return x.entity < y.entity; });
        // An entity listed twice is visited twice by the walk: such lists are walked.
        usable = std::adjacent_find(places.begin(), places.end(), [](const Place& x, const Place& y) {
                     return x.entity == y.entity;
                 }) == places.end();
        builtFor = now;
    }

    std::vector<Place> places; ///< sorted by entity
    std::vector<Place> chosen; ///< kept between visits
    TListsVisited builtFor;    ///< the lists' state the places were taken in
    TListsVisited seenFor;     ///< the state of the last targeted visit that did not place them
    bool usable = false;       ///< no entity listed twice
};

/// SendDirtyFamilies of several factions, one after the other, with their builds side by side:
/// each faction's flags are taken in turn, as SendDirtyFamilies takes them, and a build reads
/// and writes only its own faction's view and mirror, so the builds of a batch can run together
/// (one pool run for all) and leave what the calls in turn leave; the deltas then go out in the
/// same order, faction by faction, each in family order.
class DirtyFamilyBatch {
public:
    void Add(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<Network::Client>& client)
    {
        if (!faction || !faction->sight)
            return;
        Grid::VisibilityState& view = faction->sight->visibility;
        unsigned last = familyCount;
        for (unsigned f = 0; f < familyCount; ++f)
            if (view.families[f].changed)
                last = f;
        if (last == familyCount)
            return;
        std::shared_ptr<TCP::Peer> peer = LivePeer(client);
        const Protocol::DeltaMode mode = peer ? Protocol::DeltaMode::Difference : Protocol::DeltaMode::MirrorOnly;
        const bool flag = InCommandPhase();
        const std::size_t first = jobs.size();
        for (unsigned f = 0; f <= last; ++f) {
            if (!view.families[f].changed)
                continue;
            view.families[f].changed = 0;
            jobs.push_back(Protocol::FamilyDeltaJob{&view, &faction->sight->knownWorld, nullptr,
                                                    static_cast<std::uint8_t>(f), flag, f == last, mode});
        }
        sends.push_back(Sends{std::move(peer), first, jobs.size()});
        // A delta's room is kept between calls: a batch of about a pool run's builds bounds it.
        if (jobs.size() >= batchBuilds)
            Flush();
    }

    /// Builds the batch and sends its deltas in order; empty afterwards.
    void Flush()
    {
        if (jobs.empty())
            return;
        if (deltas.size() < jobs.size())
            deltas.resize(jobs.size());
        for (std::size_t k = 0; k < jobs.size(); ++k)
            jobs[k].delta = &deltas[k];
        Protocol::BuildFamilyDeltas(jobs.data(), jobs.size());
        for (const Sends& s : sends)
            if (s.peer)
                for (std::size_t k = s.first; k < s.end; ++k)
                    Protocol::Send::WorldDelta().Send(*s.peer, *jobs[k].delta);
        jobs.clear();
        sends.clear(); // holds no peer between calls
    }

private:
    static constexpr std::size_t batchBuilds = 64;
    /// One faction's jobs, [first, end), and its live peer (none: mirror only).
    struct Sends {
        std::shared_ptr<TCP::Peer> peer;
        std::size_t first, end;
    };
    std::vector<Protocol::FamilyDeltaJob> jobs;
    std::vector<Protocol::WorldDelta> deltas;
    std::vector<Sends> sends;
};

} // namespace

void SendStateChanges(bool everyFaction)
{
    BroadcastDirtyFamilies();
    // The mobile entities in ForEachMobileEntity's order (vehicles, then stored units), then the
    // structures; those without changes passed over before any call. Most passes of a round
    // move one unit or none: while the lists keep their storage and sizes, only the entities
    // noted since the last visit can have a change flag (Objects::NotedEntities), and the visit
    // asks the others nothing, reading only the lists. The notes are taken before the visit, so
    // one made during it is visited again next time.
    static TListsVisited visited;
    static bool visitedOnce = false;
    static NotedSet noted;
    const bool targeted = visitedOnce && visited == TListsVisited::Now() && !Objects::NotedEntitiesOverflowed();
    if (!targeted) {
        Objects::ForgetNotedEntities();
        VisitChangedEntities([](const Objects::WorldEntity*) { return true; });
    } else if (!Objects::NotedEntities().empty()) {
        noted.Take(Objects::NotedEntities());
        Objects::ForgetNotedEntities();
        // A few noted entities among many listed ones are taken by their places; more, by the walk.
        static ListPlaces places;
        const std::size_t listed =
            Objects::vehicles.size() + Objects::storedMobileEntities.size() + Objects::structures.size();
        if (noted.Entities().size() * placedBelow > listed || !places.VisitNoted(noted))
            VisitChangedEntities([](const Objects::WorldEntity* e) { return noted.Contains(e); });
    }
    visited = TListsVisited::Now();
    visitedOnce = true;
    static DirtyFamilyBatch batch;
    if (everyFaction) {
        Objects::ForEachFaction([](const std::shared_ptr<Objects::Faction>& faction) {
            batch.Add(faction, Network::FindClient(faction));
        });
    } else {
        for (const auto& client : Network::Clients())
            if (client->faction)
                batch.Add(client->faction, client);
    }
    batch.Flush();
}

void SendResourceUpdate(const std::shared_ptr<Objects::Faction>& faction, const GridSetup<5>::CellIdI& location,
                        float radius, const Protocol::Timestamp& timestamp)
{
    if (!faction || !faction->sight)
        return;
    static Container::Buffer0<std::uint32_t, Strategy::Primitive> cells;
    Grid::CollectCellsInRadius(faction->sight->visibility, location, radius, cells);
    const std::shared_ptr<TCP::Peer> peer = LivePeer(Network::FindClient(faction));
    if (cells.Count() == 0 || !peer)
        return;
    static Protocol::ResourceUpdate update;
    for (std::uint64_t r = 0; r < Grid::resources.Count(); ++r) {
        const Grid::Resource& resource = Grid::resources[r];
        update.timestamp = timestamp;
        update.resource = static_cast<Protocol::ConstName>(resource.code);
        update.coverage.SetSize(cells.Count());
        for (std::uint64_t i = 0; i < cells.Count(); ++i)
            update.coverage[i] = Grid::TCellResourceCoverage{cells[i], resource.coverage[cells[i]]};
        Protocol::Send::ResourceUpdate().Send(*peer, update);
    }
}

bool SendDirtyFamilies(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<Network::Client>& client)
{
    if (!faction || !faction->sight)
        return false;
    Grid::VisibilityState& view = faction->sight->visibility;
    std::uint8_t changed[familyCount];
    for (unsigned f = 0; f < familyCount; ++f) {
        changed[f] = view.families[f].changed;
        view.families[f].changed = 0;
    }
    const std::shared_ptr<TCP::Peer> peer = LivePeer(client);
    const Protocol::DeltaMode mode = peer ? Protocol::DeltaMode::Difference : Protocol::DeltaMode::MirrorOnly;
    return BuildAndSendFamilies(&view, faction->sight->knownWorld, changed, mode, peer.get());
}

bool SendKnownFamilies(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<Network::Client>& client,
                       const std::uint8_t (&families)[BaseGrid::NumFamilies])
{
    const std::shared_ptr<TCP::Peer> peer = LivePeer(client);
    if (!faction || !faction->sight || !peer)
        return false;
    // Without the view: a description of the record alone, which leaves the view's changes for
    // its own delta.
    return BuildAndSendFamilies(nullptr, faction->sight->knownWorld, families, Protocol::DeltaMode::Mirror,
                                peer.get());
}

void BroadcastDirtyFamilies()
{
    auto& families = Grid::Setup<6>::families;
    unsigned last = familyCount;
    for (unsigned f = 0; f < familyCount; ++f)
        if (families[f].deltaPending)
            last = f;
    if (last == familyCount)
        return;
    const bool flag = InCommandPhase();
    const bool spectated = !Network::Spectators().empty();
    // Each dirty family's deltas: the spectators' (when any) and every sighted faction's, each
    // its own view and mirror. A faction with no connected client only brings its mirror up to
    // date (MirrorOnly: the same mirror and view as a difference, without a message nobody would
    // receive), as SendDirtyFamilies does. The builds of several families go into one pool run,
    // so that a few factions' families spread over the pool instead of one build after the
    // other; they are then sent family by family, the spectators first, then in faction order.
    static std::vector<std::shared_ptr<Objects::Faction>> sighted;
    static std::vector<std::uint8_t> listened;
    static std::vector<Protocol::WorldDelta> deltas;
    static std::vector<Protocol::FamilyDeltaJob> jobs;
    sighted.clear();
    listened.clear();
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& faction) {
        if (faction->sight) {
            sighted.push_back(faction);
            listened.push_back(LivePeer(Network::FindClient(faction)) != nullptr ? 1 : 0);
        }
    });
    const std::size_t perFamily = sighted.size() + (spectated ? 1 : 0);
    // A batch holds whole families, as many as fill about a pool run's worth of builds: a
    // delta's room is kept between calls, so the batch bounds what is kept.
    constexpr std::size_t batchBuilds = 64;
    const std::size_t batchFamilies = std::max<std::size_t>(1, batchBuilds / std::max<std::size_t>(1, perFamily));
    if (deltas.size() < perFamily * batchFamilies)
        deltas.resize(perFamily * batchFamilies);
    unsigned batch[familyCount];
    unsigned f = 0;
    while (f <= last) {
        std::size_t count = 0;
        jobs.clear();
        for (; f <= last && count < batchFamilies; ++f) {
            if (!families[f].deltaPending)
                continue;
            const auto family = static_cast<std::uint8_t>(f);
            Protocol::WorldDelta* delta = &deltas[count * perFamily];
            if (spectated)
                jobs.push_back(Protocol::FamilyDeltaJob{nullptr, &SpectatorMirror(), delta++, family, flag, f == last,
                                                        Protocol::DeltaMode::Difference});
            for (std::size_t k = 0; k < sighted.size(); ++k)
                jobs.push_back(Protocol::FamilyDeltaJob{&sighted[k]->sight->visibility, &sighted[k]->sight->knownWorld,
                                                        delta++, family, flag, f == last,
                                                        listened[k] ? Protocol::DeltaMode::Difference
                                                                    : Protocol::DeltaMode::MirrorOnly});
            batch[count++] = f;
        }
        Protocol::BuildFamilyDeltas(jobs.data(), jobs.size());
        for (std::size_t b = 0; b < count; ++b) {
            const Protocol::FamilyDeltaJob* job = &jobs[b * perFamily];
            if (spectated) {
                for (const auto& spectator : Network::Spectators())
                    if (const std::shared_ptr<TCP::Peer> peer = LivePeer(spectator))
                        Protocol::Send::WorldDelta().Send(*peer, *job->delta);
                ++job;
            }
            for (std::size_t k = 0; k < sighted.size(); ++k, ++job)
                if (job->mode == Protocol::DeltaMode::Difference)
                    if (const std::shared_ptr<TCP::Peer> peer = LivePeer(Network::FindClient(sighted[k])))
                        Protocol::Send::WorldDelta().Send(*peer, *job->delta);
            families[batch[b]].deltaPending = 0;
        }
    }
    sighted.clear(); // holds no faction between calls
    worldDeltaSent = true;
}

} // namespace Game
