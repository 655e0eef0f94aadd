// initialState.cpp - the world stream, the session tables and the identity and marker builders.
#include "server/session/initialState.h"

#include "server/sessionState/networkState.h"
#include "server/sessionState/empZones.h"
#include "server/rules/stateBroadcast.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structure.h"
#include "shared/protocol/channels.h"
#include "shared/protocol/describe.h"
#include "shared/protocol/family_delta.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace Receiver {

namespace {

using Logging::Severity;
// Sizes the delta array in SendWorld and bounds its send loop, so the array and the loop stay in
// step.
constexpr unsigned familyCount = 41;

} // namespace

Protocol::Timestamp JoinTimestamp()
{
    Protocol::Timestamp t;
    t.flag = true;
    t.time = 0.0f;
    return t;
}

void SendStructureTo(TCP::Peer& peer, const Objects::Structure& structure, bool ownerView)
{
    Protocol::StructureConstruction message;
    // JoinTimestamp and allChanges describe the structure as a whole instead of as a difference,
    // since the receiver may hold no earlier state of it.
    Game::DescribeStructure(message.state, structure, ownerView, JoinTimestamp(), Game::allChanges);
    // A structure without an owner goes out with a default-constructed id.
    message.owner = structure.owner ? structure.owner->GetID() : TUniqueID{};
    message.type = static_cast<Protocol::ConstName>(structure.GetTypeCode());
    Protocol::Send::StructureConstruction().Send(peer, message);
}

void SendMobileTo(TCP::Peer& peer, const Objects::MobileEntity& entity, bool ownerView)
{
    Protocol::NewMobileEntity message;
    Game::DescribeNewMobileEntity(message, entity, ownerView, JoinTimestamp());
    Protocol::Send::NewMobileEntity().Send(peer, message);
}

void SendPhaseTo(TCP::Peer& peer)
{
    Protocol::PhaseChange phase;
    phase.phase = static_cast<unsigned char>(RuntimeConfig::phase.load());
    phase.round = RuntimeConfig::round.load();
    // A joining client gets the phase without its time window; only the phase and the round are
    // filled from the runtime configuration.
    phase.window = Protocol::PhaseChange::noWindow;
    Protocol::Send::PhaseChange().Send(peer, phase);
}

void SendCoverage(TCP::Peer& peer, const std::vector<std::uint32_t>& cells)
{
    static Protocol::ResourceUpdate update; // 10892 entries at most; kept between calls
    for (std::uint64_t r = 0; r < Grid::resources.Count(); ++r) {
        const Grid::Resource& resource = Grid::resources[r];
        // The message object outlives the call, so each pass sets all three fields again and
        // nothing from an earlier resource or a longer cell list remains.
        update.timestamp = JoinTimestamp();
        update.resource = static_cast<Protocol::ConstName>(resource.code);
        update.coverage.SetSize(cells.size());
        // The cell number indexes the coverage directly, so callers must pass numbers below
        // Grid::Resource::cellCount. Cells {7, 9} give the entries (7, coverage[7]) and (9,
        // coverage[9]); an entry carries its cell, which is why a partial list works.
        for (std::size_t i = 0; i < cells.size(); ++i)
            update.coverage[i] = Grid::TCellResourceCoverage{cells[i], resource.coverage[cells[i]]};
        Protocol::Send::ResourceUpdate().Send(peer, update);
    }
}

unsigned char GridIDOf(const Objects::Faction& faction)
{
    // The static_cast in the next step has no check of its own; it relies on this test being true
    // just for objects that are Kelmites::Faction.
    if (faction.IsKelmiteFaction())
        return static_cast<const Kelmites::Faction&>(faction).gridID;
    return Protocol::notKelmite;
}

Protocol::IdentifyUser IdentifyUserOf(const Objects::Faction& faction)
{
    Protocol::IdentifyUser user;
    user.faction = faction.GetID();
    user.kelmiteType = GridIDOf(faction);
    user.name = faction.GetName();
    // The grid id is widened to unsigned so that it is logged as a number and not as a character.
    Logging::Log({Severity::Debug, 0}, StringTemplate<char>("Identify(") + faction.GetID().ToString() + ", " +
                                           StringTemplate<char>(static_cast<unsigned>(GridIDOf(faction))) + ")");
    return user;
}

Protocol::Marker MarkerOf(const Objects::Marker& marker)
{
    Protocol::Marker out;
    out.id = marker.id;
    out.location = marker.location;
    out.round = marker.round;
    // Fills the four fields that alternatives 1 and 2 have in common, so a death and a hostile
    // contact differ on the wire just by the alternative selected.
    const auto entity = [&](Protocol::MarkerReferenceEntity& e) {
        e.entity = marker.referenceEntity;
        e.owner = marker.referenceOwner;
        e.firstType = static_cast<Protocol::ConstName>(marker.referenceType[0]);
        e.secondType = static_cast<Protocol::ConstName>(marker.referenceType[1]);
    };
    // The number given to Select is what the receiver tells the kinds apart by, so it must keep
    // matching the wire form when a kind is added.
    switch (marker.kind) {
    case Objects::Marker::EntityDeath: entity(out.reference.Select<1>()); break;
    case Objects::Marker::HostileContact: entity(out.reference.Select<2>()); break;
    // Nothing is filled in here: selecting the alternative is the whole information.
    case Objects::Marker::Visited: out.reference.Select<3>(); break;
    case Objects::Marker::ControlMarker: {
        auto& c = out.reference.Select<4>();
        c.controlValue = marker.controlValue;
        c.controlCode = marker.controlCode;
        break;
    }
    default: break; // another kind leaves the alternative empty
    }
    return out;
}

Protocol::KelmiteColours KelmiteColourTable()
{
    Protocol::KelmiteColours table;
    table.SetSize(Kelmites::slotCount);
    for (std::uint32_t g = 0; g < Kelmites::slotCount; ++g) {
        // A slot without a faction stays black. It is still written, because the position in the
        // table is the grid id and skipping one would shift the colours after it.
        Math::TVec3<unsigned char> c{0, 0, 0};
        // Components are expected between 0 and 1: 1.0 gives 255 and 0.5 gives 127, as 127.5 loses
        // its fraction. A value outside that range would not fit the byte.
        if (const auto& f = Kelmites::factionSlots[g])
            c = Math::TVec3<unsigned char>{static_cast<unsigned char>(f->colour[0] * 255.0f),
                                           static_cast<unsigned char>(f->colour[1] * 255.0f),
                                           static_cast<unsigned char>(f->colour[2] * 255.0f)};
        table[g] = c;
    }
    return table;
}

void SendSessionTables(TCP::Peer& peer, const std::shared_ptr<Objects::Faction>& faction, bool withColours)
{
    // Compares pointers, so the empty faction a spectator passes matches none and each faction is
    // identified to it.
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& other) {
        if (other == faction)
            return; // the join broadcasts the client's own identity (promise 2)
        // The identity precedes the online message and the round request, which carry nothing but
        // the id; the client can then already put a name to it.
        Protocol::Send::IdentifyUser().Send(peer, IdentifyUserOf(*other));
        if (!other->online)
            return;
        Protocol::Send::FactionOnline().Send(peer, Package::Native<TUniqueID>(other->GetID()));
        // A pending request for a new round was broadcast before this client joined, so it is
        // repeated here. A faction can be online without a client being found for it, hence the
        // null test.
        const std::shared_ptr<Network::Client> client = Network::FindClient(other);
        if (client && client->roundRequested)
            Protocol::Send::NewRoundRequested().Send(peer, Package::Native<TUniqueID>(other->GetID()));
    });
    Protocol::UnitLimits limits;
    Protocol::FillUnitLimits(limits);
    Protocol::Send::UnitLimits().Send(peer, limits);
    Protocol::Send::EmpZones().Send(peer, Package::Native<unsigned short>(Game::empZoneComplement));
    // The join passes false when it has just broadcast the table because a new Kelmite faction
    // took a slot; sending it again would add nothing.
    if (withColours)
        Protocol::Send::KelmiteColours().Send(peer, KelmiteColourTable());
    SendPhaseTo(peer);
}

void SendWorld(TCP::Peer& peer, bool resetMirror)
{
    // This signal and worldStreamEnd bracket the whole stream, so whatever is added to it belongs
    // between the two.
    peer.SendSignal(Protocol::Signal::worldStreamBegin);
    for (const auto& structure : Objects::structures)
        SendStructureTo(peer, *structure, true);
    Objects::ForEachVehicle([&peer](const std::shared_ptr<Objects::WorldEntity>& entity) {
        // An entity in the vehicle list that is not a MobileEntity has no message here and is
        // skipped.
        if (const auto* mobile = dynamic_cast<const Objects::MobileEntity*>(entity.get()))
            SendMobileTo(peer, *mobile, true);
    });
    // Built by the lambda on the first call and then reused: it holds 0, 1, 2 and so on up to
    // cellCount - 1, which makes SendCoverage cover the whole world.
    static const std::vector<std::uint32_t> everyCell = [] {
        std::vector<std::uint32_t> cells(Grid::Resource::cellCount);
        for (std::uint32_t c = 0; c < cells.size(); ++c)
            cells[c] = c;
        return cells;
    }();
    SendCoverage(peer, everyCell);

    // The mirror is shared by the spectators. ClientFaction asks for a reset only when the
    // spectator list was empty before this join; with others already watching, the content is kept
    // and the newcomer receives frames of it. Reset and delta mode must therefore be chosen
    // together, Full with a reset and Mirror without.
    Grid::WorldData& mirror = Game::SpectatorMirror();
    if (resetMirror)
        mirror.ResetContent(); // content and structure counts 0, Kelmite bytes kept
    static Protocol::WorldDelta deltas[familyCount]; // their run arrays only grow between calls
    // The null pointer stands where a player's join passes its faction's visibility: a spectator's
    // terrain is not limited to what one faction sees.
    Protocol::BuildEveryFamilyDelta(nullptr, mirror, deltas, true,
                                    resetMirror ? Protocol::DeltaMode::Full : Protocol::DeltaMode::Mirror);
    for (unsigned f = 0; f < familyCount; ++f)
        Protocol::Send::WorldDelta().Send(peer, deltas[f]);
    // An empty faction leaves out no identity, since a spectator has none of its own.
    SendSessionTables(peer, nullptr, true);
    peer.SendSignal(Protocol::Signal::worldStreamEnd);
}

} // namespace Receiver
