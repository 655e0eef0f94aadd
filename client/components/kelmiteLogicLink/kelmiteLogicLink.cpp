// kelmiteLogicLink.cpp - the logic link's service, program, handshake and session start.
#include "client/components/kelmiteLogicLink/kelmiteLogicLink.h"

#include <algorithm>
#include <cstring>

#include "client/mirror/entities.h"
#include "client/mirror/exportFamily.h"
#include "client/mirror/markers.h"
#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/timer/timer.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structure.h"
#include "shared/protocol/world_delta.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_links.h"
#include "shared/sphereGrid/grid_setups.h"

// Named rather than anonymous: KelmiteLogicLink::WorldDataForms holds these forms.
namespace KelmiteLogicLinkForms {

/// A serial form that every greeting peer shares.
struct SharedForm {
    // Shared ownership: copies of a form refer to one buffer, and SendTo hands this owner to the
    // writer along with the pointer and the count.
    std::shared_ptr<Array<unsigned char>> bytes;

    // Measures the message, sizes the buffer to exactly that and serialises into it. The same flag
    // goes to both calls, so the size asked for and the size written describe the same form; the
    // assertion stops a message whose two sizes differ.
    template <class T> static SharedForm Of(const T& message)
    {
        SharedForm form{std::make_shared<Array<unsigned char>>()};
        const ISerializable::serial_size_t n = message.GetSerialSize(false);
        form.bytes->SetSize(n);
        ISerializable::serial_size_t written = 0;
        const bool ok = SerializeToMemory(message, form.bytes->pointer(), n, false, &written) && written == n;
        QV_ASSERT(ok);
        return form;
    }
    void SendTo(TCP::Peer& peer, std::uint32_t channel) const
    {
        peer.writer.WriteShared(channel, bytes, bytes->pointer(), bytes->Count());
    }
};

} // namespace KelmiteLogicLinkForms

namespace {

using KelmiteLogicLinkForms::SharedForm;
using Logging::Severity;
namespace Channel = KelmiteProtocol::Channel;
using HighSetup = Grid::Setup<6>;

constexpr float bottomRadius = 28.8f; ///< radius of the bottom of the lowest layer
constexpr std::uint32_t families = BaseGrid::NumFamilies;

void Log(Severity severity, const StringTemplate<char>& text)
{
    Logging::Log({severity, 0}, text);
}

/// The grid layout and the constants: the fine grid is read-only once created, so they are
/// encoded once, on the first handshake, and shared by every later one.
struct GridLayoutForms {
    std::vector<SharedForm> nodeChunks;
    SharedForm config;

    // The static is built on the first call, so the fine grid must exist before the first
    // handshake reaches this. The forms stay for the life of the process, also across Shutdown and
    // a new Create.
    static const GridLayoutForms& Get()
    {
        static const GridLayoutForms forms = Build();
        return forms;
    }

private:
    static GridLayoutForms Build()
    {
        GridLayoutForms forms;
        for (std::uint32_t family = 0; family < families; ++family) {
            KelmiteProtocol::NodeChunk chunk;
            // Only the chunk of the highest family carries 1, which tells the receiver that the
            // node list is complete; the chunks must therefore be sent in the order they are
            // built.
            chunk.last = family + 1 == families ? 1 : 0;
            const std::uint32_t first = HighSetup::FamilyFirstCell(family);
            const std::uint32_t count = HighSetup::FamilyCellCount(family);
            chunk.nodes.SetSize(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const auto& cell = HighSetup::grid.GetCell(first + i);
                KelmiteProtocol::GridNode& node = chunk.nodes[i];
                node.neighbors.SetSize(cell.neighbors.count);
                for (std::uint8_t n = 0; n < cell.neighbors.count; ++n)
                    node.neighbors[n] = cell.neighbors.cell[n];
                node.direction = cell.position;
                // direction keeps the cell's position as the grid has it; position is the same
                // vector scaled to the bottom of the lowest layer.
                node.position = cell.position * bottomRadius;
            }
            forms.nodeChunks.push_back(SharedForm::Of(chunk));
        }
        forms.config = SharedForm::Of(KelmiteProtocol::GridConfig::Standard());
        return forms;
    }
};

/// The fatal end of the client at Create with text.
void FailCreate(const TCodeLocation& where, const StringTemplate<char>& text)
{
    if (System::BeginAssertionReport())
        Except::ReportFatal(where, text);
    else
        Except::OnReportNotClaimed();
}

} // namespace

// The encoded world grid together with a copy of the columns it was made from, so that a further
// handshake can reuse the encoding while the store is unchanged.
struct KelmiteLogicLink::WorldDataForms {
    const Grid::WorldData* store = nullptr;
    std::vector<unsigned char> bytes; ///< the store's columns when the families were encoded
    std::vector<SharedForm> families; ///< one grid delta a family

    // Holds when the store is the same object and its columns are equal byte for byte. The sizes
    // are compared first, so memcmp never reads past either block, and an empty store skips it
    // because its pointers may be null. A difference in any byte costs only a new encoding.
    bool Matches(const Grid::WorldData& now) const
    {
        return store == &now && bytes.size() == now.Count() * sizeof(Grid::CellStack) &&
               (bytes.empty() || std::memcmp(bytes.data(), now.pointer(), bytes.size()) == 0);
    }
};

KelmiteLogicLink::KelmiteLogicLink() = default;

// The service ends first: its handlers captured this and must not run once the members are being
// destroyed.
KelmiteLogicLink::~KelmiteLogicLink()
{
    service.EndService();
    program.Stop();
}

// Only stores the values; Create uses them. A new port has no effect while the service is online,
// since Create starts the service only when it is offline.
void KelmiteLogicLink::Configure(const StringW& path, bool launch, std::uint16_t port)
{
    programPath = path;
    autoStart = launch;
    logicPort = port;
}

// Joins the three numbers with dots: 1, 2 and 3 would give "Vostrel v1.2.3". OnHello compares the
// whole text, so a change of the revision alone already refuses a program built for another one.
StringTemplate<char> KelmiteLogicLink::ProtocolVersion()
{
    return StringTemplate<char>("Vostrel v") + StringTemplate<char>(KelmiteProtocol::protocolMajor) + "." +
           StringTemplate<char>(KelmiteProtocol::protocolMinor) + "." +
           StringTemplate<char>(KelmiteProtocol::protocolRevision);
}

// Binds the channels and service callbacks to this link, once in its life: the flag survives
// Shutdown, so a second Create does not install them again. The callbacks capture this, so the
// link must stay at its address as long as the service can call them.
void KelmiteLogicLink::RegisterChannels()
{
    if (channelsRegistered)
        return;
    // These two handlers also take the peer, because a refused greeting or chunk is answered to
    // its sender. The three below take only the object and answer nobody.
    helloChannel.handler = [this](KelmiteProtocol::Hello* text, TCP::Peer* peer) { OnHello(*text, *peer); };
    instructionChannel.handler = [this](Protocol::KelmiteInstructions* chunk, TCP::Peer* peer) {
        OnInstructions(*chunk, peer);
    };
    colorChannel.objectHandler = [this](KelmiteProtocol::KelmiteColorChunk* chunk) { OnColors(*chunk); };
    debugMessageChannel.objectHandler = [this](KelmiteProtocol::KelmiteDebugMessage* message) {
        OnDebugMessage(*message);
    };
    debugMarkerChannel.objectHandler = [this](KelmiteProtocol::DebugMarkers* markers) { OnDebugMarkers(*markers); };
    service.InstallChannel(helloChannel);
    service.InstallChannel(instructionChannel);
    service.InstallChannel(colorChannel);
    service.InstallChannel(debugMessageChannel);
    service.InstallChannel(debugMarkerChannel);
    service.InstallSignal(Channel::logicDone, readyLevel);
    service.immediate.store(false);
    // Some 27 times the transfer a hello queues with 25000 Kelmite states held (2.3 MB): a peer
    // that greets again and again and reads nothing is dropped after some 28 unread transfers.
    service.maximumQueuedBytes = 64ull << 20;
    service.eventHandler = [this](std::uint32_t event, TCP::Peer* peer) { OnPeerEvent(event, peer); };
    service.signalHandler = [this](std::uint32_t signal, TCP::Peer*) { OnSignal(signal); };
    // Invariant 4: what a peer sends is never a reason to stop; it is told at Debug.
    service.unhandledPackageHandler = [](std::uint32_t channel, std::uint32_t size, TCP::Peer*) {
        Log(Severity::Debug, StringTemplate<char>("KelmiteLogic: Skipped a package of ") + StringTemplate<char>(size) +
                                 " bytes on channel " + StringTemplate<char>(channel));
    };
    service.deserializationFailedHandler = [](std::uint32_t channel, TCP::Peer*) {
        Log(Severity::Debug, StringTemplate<char>("KelmiteLogic: Dropped a payload on channel ") +
                                 StringTemplate<char>(channel) + " that did not read");
    };
    channelsRegistered = true;
}

// Brings up whatever is not up yet, so it may be called again: with the service online and the
// program running it only sets linkActive. The service must come before the program, which is
// given the bound port when it is launched.
void KelmiteLogicLink::Create()
{
    // 1.
    linkActive = true;
    // 2.
    RegisterChannels();
    // 3. Loopback only (invariant 1).
    if (!service.IsOnline()) {
        // A program left from an earlier service was launched with that service's port. It is
        // stopped here so that step 4 starts one with the new port.
        if (program.IsStarted())
            program.Stop();
        // StartService fills in the port it really bound, and the program is launched with that
        // value rather than with the configured logicPort.
        boundLogicPort = 0;
        if (!service.StartService(logicPort, 0, true, &boundLogicPort)) {
            FailCreate(QV_HERE, service.TakeError());
            return;
        }
    }
    // 4.
    if (autoStart && !program.IsRunning()) {
        if (!program.Start(StringW(u"."), programPath, StringW(StringTemplate<char>(boundLogicPort)), true))
            FailCreate(QV_HERE, StringTemplate<char>("Failed to launch kelmite logic"));
    }
}

// Clears linkActive before ending the service, so a late logicDone signal that still arrives is
// ignored. The objects and markers are forgotten too, so a later session has to announce its
// entities again.
void KelmiteLogicLink::Shutdown()
{
    // 1.
    linkActive = false;
    sessionBegun = false;
    executed = false;
    requestPending = false;
    // 2. - 3.
    service.EndService();
    program.Stop();
    // 4.
    kelmiteStates.clear();
    gameObjects.Clear();
    storedObjects.Clear();
    ghostObjects.Clear();
    controlMarkers.Clear();
    debugMarkers.clear();
    customColours.clear();
    worldDataForms.reset();
}

void KelmiteLogicLink::OnPeerEvent(std::uint32_t event, TCP::Peer* peer)
{
    if (!peer || peer == &service.localPeer)
        return; // the service's own end, not a logic program's
    switch (event) {
    case TCP::ConnectionEstablished:
        Log(Severity::Uncommon, StringTemplate<char>("KelmiteLogic: Peer connected: ") + peer->GetAddress(true));
        // Each connection starts with a fresh attachment, so nothing kept for an earlier
        // connection carries over.
        peer->attachment = std::make_shared<PeerAttachment>();
        break;
    case TCP::ConnectionClosed:
    case TCP::ConnectionLost: {
        // The reason when the transport gave one (a peer dropped over its queue limit).
        const StringTemplate<char> reason = peer->TakeError();
        Log(Severity::Uncommon, reason.IsEmpty() ? StringTemplate<char>("KelmiteLogic: Peer connection lost")
                                                 : StringTemplate<char>("KelmiteLogic: Peer connection lost (") +
                                                       reason + ")");
        break;
    }
    default:
        break;
    }
}

// Accepts the signal only between the request for the current state set and the end of that set's
// orders. AppendStates clears executed and haveAllKelmites with each chunk, which is what makes a
// signal for older states fail the test below.
void KelmiteLogicLink::OnSignal(std::uint32_t signal)
{
    if (signal != Channel::logicDone || !linkActive)
        return;
    // Invariant 9: the signal answers the request of the state set the program was last sent;
    // before that request (new states came since) it belongs to an earlier set.
    if (!executed || !haveAllKelmites) {
        Log(Severity::Debug, "KelmiteLogic: Orders-done signal before this round's request: an earlier round's, ignored");
        return;
    }
    if (logicDone)
        return; // the round's orders were already done (a chunk ended at the last state)
    Log(Severity::Common, "Logic program done with its orders");
    EndLogic();
}

void KelmiteLogicLink::EndLogic()
{
    // Set before the outlet runs, so whatever the outlet calls already finds the orders done.
    logicDone = true;
    if (outlets.allInstructed)
        outlets.allInstructed();
}

// Brings a greeting program up to the client's present state. The data goes to this peer directly
// while its level is still low; only then is the level raised, so broadcasts to ready peers reach
// it after the data they build on. The session start and the repeated request then go out as
// broadcasts, so programs that were ready before receive them again.
void KelmiteLogicLink::OnHello(const KelmiteProtocol::Hello& text, TCP::Peer& peer)
{
    // 1. Length and every character.
    const StringTemplate<char> tag = ProtocolVersion();
    // The text must match exactly. On a mismatch the answer goes to this peer alone, and its level
    // is not raised, so it gets no broadcast meant for ready peers.
    if (!(text == tag)) {
        // 2. The peer keeps its level and may greet again.
        const StringTemplate<char> message =
            StringTemplate<char>("KelmiteLogic: Logic client version mismatch (server uses '") + tag +
            "', client sent '" + text + "')";
        Log(Severity::NonFatalError, message);
        peer.SendObject(Channel::versionMismatch, KelmiteProtocol::Hello(Package::sanitise, message), 0);
        return;
    }
    // 3.1 - 3.2
    Log(Severity::Common, peer.GetAddress(true) + ": Ready");
    SendGridLayout(peer);
    // 3.3
    SendStates(peer);
    // 3.4 Stored objects stay with the client.
    for (const auto& entry : gameObjects)
        peer.SendObject(Channel::gameObject, entry.second, 0);
    for (const auto& entry : ghostObjects)
        peer.SendObject(Channel::gameObject, entry.second, 0);
    for (const auto& entry : controlMarkers)
        peer.SendObject(Channel::controlMarker, entry.second, 0);
    // 3.5
    Log(Severity::Common, " Elevating user level");
    peer.userLevel.store(readyLevel);
    // 3.6
    const RoundNumber now = RuntimeConfig::round.load();
    // Without a session nothing is sent here; BeginSession tells the peer later, since it now has
    // the ready level.
    if (sessionBegun) {
        KelmiteProtocol::BeginSession begin;
        begin.faction = KelmiteProtocol::BeginSession::FactionText(faction);
        begin.kelmiteGridID = kelmiteGridID;
        begin.round = now.round;
        begin.subRound = now.subRound;
        service.SendObject(Channel::beginSession, begin, readyLevel);
    }
    // 3.7
    if (haveAllKelmites && executed)
        ExecuteLogicWhenAllKelmitesAreThere(now, true);
}

// Sends the states held so far in pieces of at most statesPerChunk. With no states there are no
// chunks, so neither the first nor the last flag goes out.
void KelmiteLogicLink::SendStates(TCP::Peer& peer)
{
    const std::uint64_t n = kelmiteStates.size();
    // Division rounded up: statesPerChunk states make one chunk, one state more makes two.
    const std::uint64_t chunks = (n + statesPerChunk - 1) / statesPerChunk;
    Log(Severity::Common, StringTemplate<char>("Sending ") + StringTemplate<char>(chunks) +
                              " kelmite state chunks to logic client");
    for (std::uint64_t u = 0; u < chunks; ++u) {
        const std::uint64_t first = u * statesPerChunk;
        const std::uint64_t count = std::min<std::uint64_t>(n, first + statesPerChunk) - first;
        // A single chunk can carry both flags. The last flag is held back while the set is
        // incomplete; the server's remaining chunks, which AppendStates forwards, then bring it.
        unsigned char flags = u == 0 ? Protocol::KelmiteChunk::firstChunk : 0;
        if (u + 1 == chunks && haveAllKelmites)
            flags |= Protocol::KelmiteChunk::lastChunk;
        Log(Severity::Common, StringTemplate<char>(" Sending chunk containing ") + StringTemplate<char>(count) +
                                  " kelmites, starting from " + StringTemplate<char>(first) + ", flagged as =" +
                                  StringTemplate<char>(static_cast<unsigned>(flags)));
        Protocol::KelmiteChunk chunk;
        chunk.flags = flags;
        chunk.states.Refer(kelmiteStates.data() + first, static_cast<std::uint32_t>(count));
        peer.SendObject(Channel::kelmiteStates, chunk, 0);
    }
}

// Sends the static grid first and the world data last, since the grid deltas name their cells by
// index into the nodes sent before. A coreTerrainType of 0 means none has been set, so it is left
// out; SetCoreTerrainType tells the ready peers once there is one.
void KelmiteLogicLink::SendGridLayout(TCP::Peer& peer)
{
    // 1.
    Log(Severity::Common, peer.GetAddress(true) + ": Kelmite logic: Sending grid layout to client");
    // 2. - 3.
    const GridLayoutForms& forms = GridLayoutForms::Get();
    for (const SharedForm& chunk : forms.nodeChunks)
        chunk.SendTo(peer, Channel::nodeChunk);
    forms.config.SendTo(peer, Channel::gridConfig);
    // 4.
    if (coreTerrainType != 0)
        peer.SendObject(Channel::coreTerrainType, KelmiteProtocol::CoreTerrainType(coreTerrainType), 0);
    // 5.
    SendWorldData(peer);
}

void KelmiteLogicLink::SendWorldData(TCP::Peer& peer)
{
    // 1.
    Log(Severity::Common, peer.GetAddress(true) + ": Kelmite logic: Sending world data to client");
    // 2. Invariant 10.
    if (!worldDataForms || !worldDataForms->Matches(*store)) {
        // Filled as a local and moved into the member only when complete, so an exception while
        // encoding cannot leave a half-built set that Matches would accept.
        auto forms = std::make_unique<WorldDataForms>();
        forms->store = store;
        const auto* columns = reinterpret_cast<const unsigned char*>(store->pointer());
        // This copy is the yardstick for later handshakes. It is taken before the encoding, and
        // the store must not change until the loop below has finished, or bytes and families would
        // describe different worlds.
        forms->bytes.assign(columns, columns + store->Count() * sizeof(Grid::CellStack));
        for (std::uint32_t family = 0; family < families; ++family) {
            Protocol::WorldDelta delta;
            Client::ExportFamily(*store, delta, static_cast<std::uint8_t>(family));
            KelmiteProtocol::GridDelta grid;
            grid.firstCell = HighSetup::FamilyFirstCell(family);
            grid.cellCount = HighSetup::FamilyCellCount(family);
            // The delta is a local of this round of the loop, so its lists can be moved out;
            // ForwardWorldDelta has to copy them because its message is const.
            grid.types = std::move(delta.types);
            grid.factions = std::move(delta.factions);
            forms->families.push_back(SharedForm::Of(grid));
        }
        worldDataForms = std::move(forms);
    }
    for (const SharedForm& family : worldDataForms->families)
        family.SendTo(peer, Channel::gridDelta);
}

// Stores the session before sending it, since OnHello builds the same message from these members
// for a program that connects later. It should run before the entities are announced: the Handle
// overloads mark an entity as own only when sessionBegun is already set.
void KelmiteLogicLink::BeginSession(const TUniqueID& id, std::uint8_t gridID)
{
    // 1.
    sessionBegun = true;
    faction = id;
    kelmiteGridID = gridID;
    // 2. With no ready peer nothing goes out; a later handshake tells it.
    const RoundNumber now = RuntimeConfig::round.load();
    KelmiteProtocol::BeginSession begin;
    begin.faction = KelmiteProtocol::BeginSession::FactionText(faction);
    begin.kelmiteGridID = kelmiteGridID;
    begin.round = now.round;
    begin.subRound = now.subRound;
    if (service.IsOnline())
        service.SendObject(Channel::beginSession, begin, readyLevel);
}

// Kept even while the service is offline, so that SendGridLayout can pass it on at a handshake.
void KelmiteLogicLink::SetCoreTerrainType(std::uint8_t type)
{
    coreTerrainType = type;
    if (service.IsOnline())
        service.SendObject(Channel::coreTerrainType, KelmiteProtocol::CoreTerrainType(type), readyLevel);
}

// Asks the program for orders, or notes the request when the state set is incomplete. reExecution
// must equal executed: a round's first request passes false, and OnHello passes true to repeat a
// request for a program that connected after it was made.
void KelmiteLogicLink::ExecuteLogicWhenAllKelmitesAreThere(const RoundNumber& when, bool reExecution)
{
    // 1. A programming error of the caller's, not peer data.
    QV_ASSERT_EQ(executed, reExecution);
    // Ends with the closing bracket; the messages below supply the opening one. Round 12,
    // sub-round 0 reads "ExecuteLogic(12,0)".
    const StringTemplate<char> roundText =
        StringTemplate<char>(when.round) + "," + StringTemplate<char>(when.subRound) + ")";
    if (haveAllKelmites) {
        // 2.
        Log(Severity::Common, StringTemplate<char>("ExecuteLogic(") + roundText);
        executed = true;
        requestPending = false;
        KelmiteProtocol::InstructKelmites request;
        request.round = when.round;
        request.subRound = when.subRound;
        if (service.IsOnline())
            service.SendObject(Channel::instructKelmites, request, readyLevel);
    } else {
        // 3.
        Log(Severity::Common, StringTemplate<char>("Not executing logic(") + roundText + ": don't have all kelmites");
        // Set although nothing was sent, so a second first request for this set would fail the
        // assertion. The next state chunk clears it again, and so the deferred call from
        // AppendStates may pass false.
        executed = true;
        // The set's last chunk asks for the run once it is there (AppendStates).
        requestPending = true;
        pendingRound = when;
    }
}

// ---- the round cycle ----

namespace {

using Text = StringTemplate<char>;
using KelmiteProtocol::GameObject;
using KelmiteProtocol::GameObjectID;

Text Number(std::uint64_t value)
{
    // The cast settles on one numeric type for the text's constructor, whichever type
    // std::uint64_t names on the platform.
    return Text(static_cast<unsigned long long>(value));
}

/// An id in the log: the lowercase hexadecimal digits of its first four bytes.
Text IdText(const TUniqueID& id)
{
    static const char digits[] = "0123456789abcdef";
    // Eight digits and the closing zero. Each byte gives its high half first: 0xA3 becomes "a3".
    char out[9];
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = digits[id.bytes[i] >> 4];
        out[2 * i + 1] = digits[id.bytes[i] & 0xF];
    }
    out[8] = 0;
    return Text(out);
}

RoundNumber Now()
{
    return RuntimeConfig::round.load();
}

bool SameRound(const RoundNumber& a, const RoundNumber& b)
{
    return a.round == b.round && a.subRound == b.subRound;
}

/// The own unit is inside a hangar: its owner part names a container.
bool StoredInHangar(const Protocol::MobileState& state)
{
    return state.ownerPart.IsSet() && state.ownerPart.Get<1>().container.IsSet();
}

} // namespace

// Takes one chunk of the server's states, keeps it for programs that greet later and passes it on
// to the ready ones. Any chunk reopens the set: it counts as incomplete, with no request made and
// no orders done, until a chunk with the last flag arrives.
void KelmiteLogicLink::AppendStates(const Protocol::KelmiteChunk& chunk)
{
    // 1.
    logicDone = false;
    executed = false;
    haveAllKelmites = false;
    // 2.
    const unsigned char flags = chunk.flags.value;
    // The colours go with the states because they are stored by unit index, and a new set may put
    // another unit at the same index.
    if (flags & Protocol::KelmiteChunk::firstChunk) {
        kelmiteStates.clear();
        customColours.clear();
    }
    // 3.
    const Kelmites::Kelmite::TCompactState* records = chunk.states.SentRecords();
    // Appended in the order of arrival, so a state's place in the list follows from the chunks
    // before it; OnInstructions compares the end of an instruction chunk with the length of this
    // list.
    kelmiteStates.insert(kelmiteStates.end(), records, records + chunk.states.SentCount());
    // 4.
    if (service.IsOnline())
        service.SendObject(Channel::kelmiteStates, chunk, readyLevel);
    if (!(flags & Protocol::KelmiteChunk::lastChunk))
        return;
    // 5. Texts stay only at voxels that still hold a Kelmite.
    for (auto it = debugMessages.begin(); it != debugMessages.end();) {
        // The key is the program's cell code, stack in the upper bits and layer in the low byte:
        // 0x1203 is stack 18, layer 3.
        const std::uint32_t stack = it->first >> 8;
        const std::uint32_t layer = it->first & 0xFF;
        // The bound is tested first, so a stack outside the current store is never used as an
        // index; its texts are dropped.
        const bool kelmite = stack < store->Count() &&
                             (*store)[stack][static_cast<int>(layer)].content == Grid::CellStack::CompactCell::Kelmite;
        // erase returns the iterator after the removed entry, so the loop must not advance it a
        // second time.
        it = kelmite ? std::next(it) : debugMessages.erase(it);
    }
    haveAllKelmites = true;
    // The round's request came before the set was complete: it is made now, once, while that
    // round's player control lasts.
    if (requestPending) {
        // Cleared before the round is compared: a request whose round has passed is dropped for
        // good, not kept for the next set. executed is false here, as the call below requires.
        requestPending = false;
        if (linkActive && SameRound(pendingRound, Now()))
            ExecuteLogicWhenAllKelmitesAreThere(pendingRound, false);
    }
}

// Passes one family's change to the ready programs. With no client connected it can be skipped
// without loss, because a program that greets later gets the whole grid from SendWorldData.
void KelmiteLogicLink::ForwardWorldDelta(const Protocol::WorldDelta& delta)
{
    // 1.
    if (!service.IsOnline() || service.CountClients() == 0)
        return;
    // 2.
    const std::uint32_t family = delta.family.value & 0x7Fu;
    if (family >= families) {
        StreamBreak(Text("KelmiteLogicLink: World delta of family ") + Number(family) + " not forwarded: no such family");
        return;
    }
    KelmiteProtocol::GridDelta grid;
    // The program addresses cells by their index in the whole fine grid, so the family is turned
    // into its first cell and its count.
    grid.firstCell = HighSetup::FamilyFirstCell(family);
    grid.cellCount = HighSetup::FamilyCellCount(family);
    grid.types = delta.types;
    grid.factions = delta.factions;
    // 3. Serialised once for every ready peer.
    service.SendObject(Channel::gridDelta, grid, readyLevel);
}

// Checks a chunk of orders against the own units, forwards it to the server and applies it to the
// client's copy of the units. Without an own Kelmite faction there is nothing to check against or
// to apply to, and the chunk is only forwarded.
void KelmiteLogicLink::OnInstructions(const Protocol::KelmiteInstructions& chunk, TCP::Peer* from)
{
    const std::uint64_t first = chunk.first.value;
    const std::uint64_t count = chunk.instructions.SentCount();
    // Both below 2^32: the sum cannot wrap (invariant 6).
    const std::uint64_t end = first + count;
    Kelmites::Faction* own = outlets.ownKelmites ? outlets.ownKelmites() : nullptr;
    // Invariant 6: the server ends the session of a client whose chunk names units it does not
    // have; a faulty program costs only its own chunk.
    if (own && end > own->kelmites.Count()) {
        // With 100 units, first 90 and count 10 give an end of 100 and pass; a count of 11 gives
        // 101, and the whole chunk is refused, not just the order too many. The reason is logged
        // and also sent back to the program.
        const Text reason = Text("Local kelmite field (") + Number(own->kelmites.Count()) +
                            ") does not support that many kelmite instructions (" + Number(end) +
                            "): chunk refused, not forwarded";
        Log(Severity::NonFatalError, reason);
        if (from && service.IsOnline())
            from->SendObject(Channel::versionMismatch, KelmiteProtocol::Hello(Package::sanitise, reason), 0);
        return;
    }
    // 1.
    Log(Severity::Common, Text("Forwarding kelmite instruction chunk to server, containing ") + Number(count) +
                              " kelmites, starting from " + Number(first));
    // 2. The server judges the chunk.
    if (outlets.toServer)
        outlets.toServer(chunk);
    // 3.
    if (own) {
        const Kelmites::Kelmite::TCompactInstruction* orders = chunk.instructions.SentRecords();
        for (std::uint64_t i = 0; i < count; ++i) {
            Kelmites::Kelmite& unit = own->kelmites[first + i];
            unit.Apply(orders[i]);
            // Same cell code as elsewhere: the stack above the low byte. It is read after Apply
            // and tested before FamilyOf, so a location outside the grid marks nothing.
            const std::uint32_t stack = unit.location >> 8;
            if (stack < HighSetup::GridType::CellCount)
                Grid::MarkFamilyChanged(HighSetup::GridType::FamilyOf(stack), 0.0f);
        }
    }
    // 4.
    if (end == kelmiteStates.size()) {
        // Only the end of this chunk is compared, earlier chunks are not counted, so the program
        // must send the range that ends at the last unit last. With no states held, an empty chunk
        // starting at 0 also ends the logic.
        Log(Severity::Common, "All kelmites instructed");
        EndLogic();
    }
}

// Stores the program's colours by unit index and marks the families of the affected cells as
// changed. Without an own Kelmite faction the chunk is dropped.
void KelmiteLogicLink::OnColors(const KelmiteProtocol::KelmiteColorChunk& chunk)
{
    Kelmites::Faction* own = outlets.ownKelmites ? outlets.ownKelmites() : nullptr;
    if (!own)
        return;
    const std::uint64_t units = own->kelmites.Count();
    for (std::uint64_t i = 0; i < chunk.colors.Count(); ++i) {
        const KelmiteProtocol::KelmiteColor& c = chunk.colors[i];
        // Stops at the first index with no unit; the colours before it in the chunk have already
        // been taken and stay.
        if (c.kelmite >= units)
            break; // the rest of the chunk is ignored
        // Grown once to the full number of units instead of entry by entry. The entries added here
        // stay default ones until a colour sets their first field to true.
        if (customColours.size() < units)
            customColours.resize(units);
        customColours[c.kelmite] = CustomColour{true, c.red, c.green, c.blue};
        const std::uint32_t stack = own->kelmites[c.kelmite].location >> 8;
        if (stack < HighSetup::GridType::CellCount)
            Grid::MarkFamilyChanged(HighSetup::GridType::FamilyOf(stack), 0.0f);
    }
}

// Splits a program's cell code and tests both parts: 0x0512 is stack 5, layer 18. cell is written
// before the test, so after a false result it may hold a voxel that does not exist and must not be
// used.
bool KelmiteLogicLink::ProgramCell(std::uint32_t code, Kelmites::CellIdU& cell, const char* what)
{
    cell = Kelmites::CellIdU{code >> 8, code & 0xFFu};
    if (cell.stackID < HighSetup::GridType::CellCount && cell.layer < KelmiteProtocol::layerCount)
        return true;
    Log(Severity::Debug, Text("KelmiteLogic: Dropped a debug ") + what + " at cell code " + Number(code) +
                             ": no such voxel");
    return false;
}

void KelmiteLogicLink::OnDebugMessage(const KelmiteProtocol::KelmiteDebugMessage& message)
{
    if (!outlets.ownKelmites || !outlets.ownKelmites())
        return;
    Kelmites::CellIdU cell;
    if (!ProgramCell(message.cell, cell, "text"))
        return;
    const RoundNumber now = Now();
    auto found = debugMessages.find(message.cell);
    // The limit is on cells, not on texts: a cell that already has an entry still takes new texts
    // when the map is full.
    if (found == debugMessages.end()) {
        // Invariant 7: the texts may not fill the memory.
        if (debugMessages.size() >= maxMessageCells) {
            // Logged at most once per round number, so a program that keeps sending texts cannot
            // flood the log; the texts in between are dropped silently.
            if (refusedTextRound != now.round) {
                refusedTextRound = now.round;
                Log(Severity::Uncommon, Text("KelmiteLogic: Dropped a debug text for cell ") + Kelmites::CellText(cell) +
                                            ": " + Number(maxMessageCells) + " cells hold texts already");
            }
            return;
        }
        found = debugMessages.emplace(message.cell, std::deque<DebugMessage>()).first;
    }
    std::deque<DebugMessage>& texts = found->second;
    // Makes room first: at most messagesPerCell - 1 older texts stay, so the cell holds
    // messagesPerCell at most once the new one is added. The oldest go first.
    while (texts.size() > messagesPerCell - 1)
        texts.pop_front();
    texts.push_back(DebugMessage{now, System::Timer::GetTicks(), message.text});
}

void KelmiteLogicLink::OnDebugMarkers(const KelmiteProtocol::DebugMarkers& markers)
{
    if (!outlets.ownKelmites || !outlets.ownKelmites())
        return;
    // Trimmed before the new markers are added, not after, so the list can exceed keptMarkers by
    // the size of the latest message until the next one arrives.
    while (debugMarkers.size() > keptMarkers)
        debugMarkers.pop_front();
    const RoundNumber now = Now();
    for (std::uint64_t i = 0; i < markers.Count(); ++i) {
        const KelmiteProtocol::KelmiteDebugMarker& m = markers[i];
        Kelmites::CellIdU cell;
        if (!ProgramCell(m.cell, cell, "marker"))
            continue;
        DebugMarker marker;
        marker.round = now;
        marker.cell = cell;
        marker.colour = Math::TVec3<float>{m.red / 255.0f, m.green / 255.0f, m.blue / 255.0f};
        // Layer 16 lies at radius 40 and each layer is 0.7 high: layer 0 gives 40 - 11.2 = 28.8,
        // the same as bottomRadius.
        const float radius = 40.0f + 0.7f * (static_cast<float>(cell.layer) - 16.0f);
        marker.position = HighSetup::grid.GetCell(cell.stackID).position * radius;
        debugMarkers.push_back(marker);
    }
}

// ---- the tracking ----

void KelmiteLogicLink::StreamBreak(const Text& text)
{
    Log(Severity::NonFatalError, text);
}

// Turns a coarse cell into the program's code: the fine stack at its centre in the upper bits, the
// layer in the low byte. The signed height is shifted by layerHalfRange, so a height of
// -layerHalfRange becomes 0. On an invalid location code stays untouched.
bool KelmiteLogicLink::LocationCode(const Grid::LCellIdI& location, std::uint32_t& code)
{
    if (!Grid::IsValid(location))
        return false;
    code = Grid::CentreOf(location.stackID) << 8 | static_cast<std::uint32_t>(location.height + Grid::layerHalfRange);
    return true;
}

// The location is part of an object's id, so to the program a move is a removal followed by a new
// object. The order matters when the cell code has not changed: both ids are then equal, and a
// removal sent second would take away the object just announced.
void KelmiteLogicLink::SendMoved(const GameObjectID& before, const GameObject& object)
{
    if (!service.IsOnline())
        return;
    service.SendObject(Channel::objectRemoved, before, readyLevel);
    service.SendObject(Channel::gameObject, object, readyLevel);
}

// Describes an entity of the mirror for the program; used for the ghosts of markers. Both checks
// come before the first write, so a false result leaves object unchanged. id.ghost is left to the
// caller.
bool KelmiteLogicLink::FillIn(const Objects::WorldEntity& entity, GameObject& object) const
{
    const Text name = entity.GetTypeName();
    if (!entity.IsVehicle() && !entity.IsStructure()) {
        StreamBreak("Cannot transfer object data to kelmite logic client. Unsupported type " + name);
        return false;
    }
    std::uint32_t code = 0;
    if (!LocationCode(entity.location, code)) {
        StreamBreak("KelmiteLogicLink: " + name + " stands at " + entity.location.ToString() + ", which is no cell");
        return false;
    }
    object.round = Now().round;
    // The field is one byte; without the clamp a height of 256 would wrap to 0.
    object.height = static_cast<std::uint8_t>(std::clamp(entity.GetHeight(), 0, 255));
    object.id.location = code;
    object.coversCoarseCell = entity.FillsWholeCell() ? 1 : 0;
    object.own = entity.isOwnedByMe ? 1 : 0;
    object.name = Package::NetString<128>(Package::sanitise, name);
    object.id.kind = entity.IsVehicle() ? GameObjectID::vehicle : GameObjectID::structure;
    return true;
}

// Builds the program's view of a new mobile entity from the message alone: type and tool are
// looked up, and the entity itself is not needed. A message with an unknown cell or type is logged
// and registers nothing, so later moves of that id are reported as unknown too.
void KelmiteLogicLink::Handle(const Protocol::NewMobileEntity& message)
{
    if (!linkActive)
        return;
    const TUniqueID& id = message.state.state.id.value;
    const Grid::LCellIdI& at = message.state.state.location.cell;
    // 1.
    GameObject object;
    object.round = Now().round;
    if (!LocationCode(at, object.id.location)) {
        StreamBreak("KelmiteLogicLink: New mobile entity '" + IdText(id) + "' at " + at.ToString() + ", which is no cell");
        return;
    }
    object.id.ghost = 0;
    object.own = sessionBegun && message.owner.value == faction ? 1 : 0;
    const std::uint8_t type = static_cast<std::uint8_t>(message.type.value);
    const std::uint8_t tool = static_cast<std::uint8_t>(message.tool.value);
    // A tool number of 0 means that the entity is no chassis with a tool, and type is then the
    // number of a structure prototype instead of a chassis.
    if (tool != 0) {
        // 2. A vehicle: chassis and tool.
        const Objects::Component::VehicleBase* b = Client::FindChassisByID(type);
        const Objects::Component::Turret* t = Client::FindToolByID(tool);
        if (!b || !t) {
            StreamBreak(!b ? "b (with (int)mobile.baseName.value='" + Number(type) + "') evaluates to NULL"
                           : "t (with (int)mobile.turretName.value='" + Number(tool) + "') evaluates to NULL");
            return;
        }
        object.name = Package::NetString<128>(Package::sanitise, Objects::Component::CombinedTypeName(b, t));
        object.id.kind = GameObjectID::vehicle;
        object.height = 1;
        object.coversCoarseCell = 1;
    } else {
        // 3. Another mobile entity, of a prototype.
        const std::shared_ptr<Objects::Structure> e = Objects::GetStructurePrototype(type);
        if (!e) {
            StreamBreak("e (with (int)mobile.baseName.value='" + Number(type) + "') evaluates to false");
            return;
        }
        if (!e->IsMobile()) {
            // Structure prototypes include immobile ones; those are announced by
            // StructureConstruction and refused here.
            StreamBreak("e->IsMobile() (with e->GetTypeName()='" + e->GetTypeName() + "') evaluates to false");
            return;
        }
        object.name = Package::NetString<128>(Package::sanitise, e->GetTypeName());
        object.id.kind = GameObjectID::otherMobile;
        object.height = static_cast<std::uint8_t>(std::clamp(e->GetHeight(), 0, 255));
        object.coversCoarseCell = e->FillsWholeCell() ? 1 : 0;
    }
    if (StoredInHangar(message.state)) {
        // 4. Kept silently until it leaves the hangar.
        Log(Severity::Common, "Registering new stored mobile entity '" + IdText(id) + "' at " + at.ToString());
        // Not sent: the program first hears of this entity when a MobileState shows it outside a
        // hangar.
        storedObjects.Set(id, object);
        return;
    }
    // 5.
    Log(Severity::Common, "Registering new mobile entity '" + IdText(id) + "' at " + at.ToString());
    gameObjects.Set(id, object);
    if (service.IsOnline())
        service.SendObject(Channel::gameObject, object, readyLevel);
}

// Registers a structure in the same way, but without the hangar case: it always goes to
// gameObjects and to the ready programs.
void KelmiteLogicLink::Handle(const Protocol::StructureConstruction& message)
{
    if (!linkActive)
        return;
    const TUniqueID& id = message.state.state.id.value;
    const Grid::LCellIdI& at = message.state.state.location.cell;
    // 1.
    Log(Severity::Common, "Registering new structure entity '" + IdText(id) + "' at " + at.ToString());
    // 2.
    GameObject object;
    object.round = Now().round;
    if (!LocationCode(at, object.id.location)) {
        StreamBreak("KelmiteLogicLink: New structure '" + IdText(id) + "' at " + at.ToString() + ", which is no cell");
        return;
    }
    object.own = sessionBegun && message.owner.value == faction ? 1 : 0;
    const std::uint8_t type = static_cast<std::uint8_t>(message.type.value);
    const std::shared_ptr<Objects::Structure> e = Objects::GetStructurePrototype(type);
    if (!e) {
        StreamBreak("e (with (int)struc.typeName.value='" + Number(type) + "') evaluates to false");
        return;
    }
    object.height = static_cast<std::uint8_t>(std::clamp(e->GetHeight(), 0, 255));
    object.coversCoarseCell = e->FillsWholeCell() ? 1 : 0;
    object.name = Package::NetString<128>(Package::sanitise, e->GetTypeName());
    object.id.kind = GameObjectID::structure;
    object.id.ghost = 0;
    // 3.
    gameObjects.Set(id, object);
    if (service.IsOnline())
        service.SendObject(Channel::gameObject, object, readyLevel);
}

void KelmiteLogicLink::Handle(const Protocol::EntityState& state)
{
    // 1.
    const Grid::LCellIdI& at = state.location.cell;
    // A state without a cell is no move, so the last known location is kept and nothing is
    // reported.
    if (at == Grid::LCellIdI::Invalid)
        return;
    // 2. - 3.
    MoveObject(state.id.value, at, "motion");
}

// Compares where the entity was kept with where it is now. Stored and still stored changes
// nothing; stored and now outside announces it; outside and now stored removes it from the
// program's view; outside both times is an ordinary move.
void KelmiteLogicLink::Handle(const Protocol::MobileState& message)
{
    if (!linkActive)
        return;
    const TUniqueID& id = message.state.id.value;
    const Grid::LCellIdI& at = message.state.location.cell;
    const bool stored = StoredInHangar(message);
    // 1.
    if (GameObject* kept = storedObjects.Find(id)) {
        if (stored)
            return;
        // Checked out.
        GameObject object = *kept;
        // An Invalid cell is accepted here: the object is then announced at the location it was
        // stored with. Any other cell that gives no code ends the check-out.
        if (!(at == Grid::LCellIdI::Invalid) && !LocationCode(at, object.id.location)) {
            StreamBreak("KelmiteLogicLink: Entity '" + IdText(id) + "' checked out to " + at.ToString() +
                        ", which is no cell");
            return;
        }
        storedObjects.Erase(id);
        if (service.IsOnline())
            service.SendObject(Channel::gameObject, object, readyLevel);
        gameObjects.Set(id, object);
        Log(Severity::Common, "Checked out entity '" + IdText(id) + "' to " + at.ToString());
        return;
    }
    // 2.
    if (stored) {
        GameObject* seen = gameObjects.Find(id);
        if (!seen) {
            StreamBreak("gameObjects.QueryAndUnset(state.entityState.id,obj) (with state.entityState.id.value.ToString()='" +
                        id.ToString() + "') evaluates to false");
            return;
        }
        // Copied before the Erase, because seen points at the entry being removed. The removal
        // message needs the id under which the program knows the object, and storedObjects keeps
        // the rest for the check-out.
        const GameObject object = *seen;
        gameObjects.Erase(id);
        if (service.IsOnline())
            service.SendObject(Channel::objectRemoved, object.id, readyLevel);
        storedObjects.Set(id, object);
        Log(Severity::Common, "Checked in entity '" + IdText(id) + "' to " + at.ToString());
        return;
    }
    // 3.
    Handle(message.state);
}

void KelmiteLogicLink::Handle(const Protocol::MobileEntityMotion& message)
{
    if (!linkActive)
        return;
    MoveObject(message.id.value, message.to.cell, "animated motion");
}

// Shared by state updates and animated motions. It updates the location in place and tells the
// programs, also when the cell is the same as before; the object's round stays that of its
// registration.
void KelmiteLogicLink::MoveObject(const TUniqueID& id, const Grid::LCellIdI& to, const char* motion)
{
    GameObject* object = gameObjects.Find(id);
    if (!object) {
        // Invariant 8: every entity is announced before it moves.
        StreamBreak(Text("Unable to find game object by id (for ") + motion + "): " + IdText(id));
        return;
    }
    std::uint32_t code = 0;
    if (!LocationCode(to, code)) {
        StreamBreak("KelmiteLogicLink: Entity '" + IdText(id) + "' moved to " + to.ToString() + ", which is no cell");
        return;
    }
    Log(Severity::Common, Text("Registering ") + motion + " of entity '" + IdText(id) + "' to " + to.ToString());
    // The old id must be saved before the location is overwritten, since the program can only
    // remove the object under that id.
    const GameObjectID before = object->id;
    object->id.location = code;
    SendMoved(before, *object);
}

// An object in gameObjects is removed for the programs as well. A stored one is erased silently,
// because the program was either never told of it or already told that it was gone when it entered
// the hangar.
void KelmiteLogicLink::Destroy(const TUniqueID& entity)
{
    if (!linkActive)
        return;
    // 1.
    if (GameObject* object = gameObjects.Find(entity)) {
        const GameObjectID gone = object->id;
        gameObjects.Erase(entity);
        if (service.IsOnline())
            service.SendObject(Channel::objectRemoved, gone, readyLevel);
        return;
    }
    // 2. - 3.
    if (!storedObjects.Erase(entity))
        Log(Severity::NonFatalError, "KelmiteLogicLink: Unable to destroy entity " + IdText(entity) + ": Not known");
}

// Reads the marker from the client's mirror, so it must already be there when this is called; an
// unknown id is ignored. A marker with an entity image becomes a ghost object, a control marker
// its own message, and other kinds are not passed on.
void KelmiteLogicLink::AddMarker(const TUniqueID& id)
{
    if (!linkActive)
        return;
    const Client::MirrorMarker* marker = Client::Markers().Find(id);
    if (!marker)
        return;
    const Objects::Marker& record = marker->record;
    switch (record.kind) {
    case Objects::Marker::EntityDeath:
    case Objects::Marker::HostileContact: {
        // Such a marker may have no entity image, and then there is nothing to describe to the
        // program.
        if (!marker->ghost)
            return;
        GameObject object;
        if (!FillIn(*marker->ghost, object))
            return;
        Log(Severity::Common, "Creating new ghost-marker for " + IdText(id));
        object.id.ghost = 1;
        // Replaces the current round that FillIn entered: a ghost carries the round of its marker,
        // not the one in which it is sent.
        object.round = record.round.round;
        ghostObjects.Set(id, object);
        if (service.IsOnline())
            service.SendObject(Channel::gameObject, object, readyLevel);
        return;
    }
    case Objects::Marker::ControlMarker: {
        KelmiteProtocol::ControlMarker control;
        if (!LocationCode(record.location, control.location)) {
            StreamBreak("KelmiteLogicLink: Control marker " + IdText(id) + " at " + record.location.ToString() +
                        ", which is no cell");
            return;
        }
        Log(Severity::Common, "Creating new control-marker for " + IdText(id));
        control.floatValue = record.controlValue;
        control.byteValue = record.controlCode;
        control.round = record.round.round;
        controlMarkers.Set(id, control);
        if (service.IsOnline())
            service.SendObject(Channel::controlMarker, control, readyLevel);
        return;
    }
    default: // Visited and anything else: nothing the program needs
        return;
    }
}

// Looks for the id among the ghosts first, then among the control markers. An id in neither is
// ignored, as AddMarker does not register every marker.
void KelmiteLogicLink::RemoveMarker(const TUniqueID& id)
{
    if (!linkActive)
        return;
    // 1. - 2. Every connected peer hears of it, greeted or not.
    if (const GameObject* ghost = ghostObjects.Find(id)) {
        // The id is copied before the Erase, which ends the life of the entry ghost points to.
        const GameObjectID gone = ghost->id;
        ghostObjects.Erase(id);
        Log(Severity::Common, "Removing ghost-marker for " + IdText(id));
        if (service.IsOnline())
            service.SendObject(Channel::objectRemoved, gone, 0);
    } else if (const KelmiteProtocol::ControlMarker* control = controlMarkers.Find(id)) {
        // The program is told the cell, not the marker's id, which it never received.
        const std::uint32_t location = control->location;
        controlMarkers.Erase(id);
        Log(Severity::Common, "Removing control-marker for " + IdText(id));
        if (service.IsOnline())
            service.SendObject(Channel::markerRemoved, KelmiteProtocol::MarkerRemoved(location), 0);
    }
}
