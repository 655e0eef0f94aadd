// kelmiteLogicLink.cpp - the logic link's service, program, handshake and session start.
#include "client/components/kelmiteLogicLink/kelmiteLogicLink.h"

#include <algorithm>

#include "client/mirror/exportFamily.h"
#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "shared/protocol/world_delta.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace {

using Logging::Severity;
namespace Channel = KelmiteProtocol::Channel;
using HighSetup = Grid::Setup<6>;

constexpr float bottomRadius = 28.8f; ///< radius of the bottom of the lowest layer
constexpr std::uint32_t families = BaseGrid::NumFamilies;

void Log(Severity severity, const StringTemplate<char>& text)
{
    Logging::Log({severity, 0}, text);
}

/// A serial form that every greeting peer shares.
struct SharedForm {
    std::shared_ptr<Array<unsigned char>> bytes;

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

/// The grid layout and the constants: the fine grid is read-only once created, so they are
/// encoded once, on the first handshake, and shared by every later one.
struct GridLayoutForms {
    std::vector<SharedForm> nodeChunks;
    SharedForm config;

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

KelmiteLogicLink::KelmiteLogicLink() = default;

KelmiteLogicLink::~KelmiteLogicLink()
{
    service.EndService();
    program.Stop();
}

void KelmiteLogicLink::Configure(const StringW& path, bool launch, std::uint16_t port)
{
    programPath = path;
    autoStart = launch;
    logicPort = port;
}

StringTemplate<char> KelmiteLogicLink::ProtocolVersion()
{
    return StringTemplate<char>("Vostrel v") + StringTemplate<char>(KelmiteProtocol::protocolMajor) + "." +
           StringTemplate<char>(KelmiteProtocol::protocolMinor) + "." +
           StringTemplate<char>(KelmiteProtocol::protocolRevision);
}

void KelmiteLogicLink::RegisterChannels()
{
    if (channelsRegistered)
        return;
    helloChannel.handler = [this](KelmiteProtocol::Hello* text, TCP::Peer* peer) { OnHello(*text, *peer); };
    const auto dropped = [](std::uint32_t channel) {
        Log(Severity::Debug, StringTemplate<char>("KelmiteLogic: Dropped a package on channel ") +
                                 StringTemplate<char>(channel) + ": no handler in place");
    };
    instructionChannel.objectHandler = [this, dropped](Protocol::KelmiteInstructions* chunk) {
        round.instructions ? round.instructions(*chunk) : dropped(Channel::instructions);
    };
    colorChannel.objectHandler = [this, dropped](KelmiteProtocol::KelmiteColorChunk* chunk) {
        round.colors ? round.colors(*chunk) : dropped(Channel::colors);
    };
    debugMessageChannel.objectHandler = [this, dropped](KelmiteProtocol::KelmiteDebugMessage* message) {
        round.debugMessage ? round.debugMessage(*message) : dropped(Channel::debugMessage);
    };
    debugMarkerChannel.objectHandler = [this, dropped](KelmiteProtocol::DebugMarkers* markers) {
        round.debugMarkers ? round.debugMarkers(*markers) : dropped(Channel::debugMarkers);
    };
    service.InstallChannel(helloChannel);
    service.InstallChannel(instructionChannel);
    service.InstallChannel(colorChannel);
    service.InstallChannel(debugMessageChannel);
    service.InstallChannel(debugMarkerChannel);
    service.InstallSignal(Channel::logicDone, readyLevel);
    service.immediate.store(false);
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

void KelmiteLogicLink::Create()
{
    // 1.
    linkActive = true;
    // 2.
    RegisterChannels();
    // 3. Loopback only (invariant 1).
    if (!service.IsOnline()) {
        if (program.IsStarted())
            program.Stop();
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

void KelmiteLogicLink::Shutdown()
{
    // 1.
    linkActive = false;
    sessionBegun = false;
    executed = false;
    // 2. - 3.
    service.EndService();
    program.Stop();
    // 4.
    kelmiteStates.clear();
    gameObjects.Clear();
    storedObjects.Clear();
    ghostObjects.Clear();
    controlMarkers.Clear();
}

void KelmiteLogicLink::OnPeerEvent(std::uint32_t event, TCP::Peer* peer)
{
    if (!peer || peer == &service.localPeer)
        return; // the service's own end, not a logic program's
    switch (event) {
    case TCP::ConnectionEstablished:
        Log(Severity::Uncommon, StringTemplate<char>("KelmiteLogic: Peer connected: ") + peer->GetAddress(true));
        peer->attachment = std::make_shared<PeerAttachment>();
        break;
    case TCP::ConnectionClosed:
    case TCP::ConnectionLost:
        Log(Severity::Uncommon, "KelmiteLogic: Peer connection lost");
        break;
    default:
        break;
    }
}

void KelmiteLogicLink::OnSignal(std::uint32_t signal)
{
    if (signal == Channel::logicDone && linkActive)
        logicDone = true;
}

void KelmiteLogicLink::OnHello(const KelmiteProtocol::Hello& text, TCP::Peer& peer)
{
    // 1. Length and every character.
    const StringTemplate<char> tag = ProtocolVersion();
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

void KelmiteLogicLink::SendStates(TCP::Peer& peer)
{
    const std::uint64_t n = kelmiteStates.size();
    const std::uint64_t chunks = (n + statesPerChunk - 1) / statesPerChunk;
    Log(Severity::Common, StringTemplate<char>("Sending ") + StringTemplate<char>(chunks) +
                              " kelmite state chunks to logic client");
    for (std::uint64_t u = 0; u < chunks; ++u) {
        const std::uint64_t first = u * statesPerChunk;
        const std::uint64_t count = std::min<std::uint64_t>(n, first + statesPerChunk) - first;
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
    // 2.
    for (std::uint32_t family = 0; family < families; ++family) {
        Protocol::WorldDelta delta;
        Client::ExportFamily(*store, delta, static_cast<std::uint8_t>(family));
        KelmiteProtocol::GridDelta grid;
        grid.firstCell = HighSetup::FamilyFirstCell(family);
        grid.cellCount = HighSetup::FamilyCellCount(family);
        grid.types = std::move(delta.types);
        grid.factions = std::move(delta.factions);
        peer.SendObject(Channel::gridDelta, grid, 0);
    }
}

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

void KelmiteLogicLink::SetCoreTerrainType(std::uint8_t type)
{
    coreTerrainType = type;
    if (service.IsOnline())
        service.SendObject(Channel::coreTerrainType, KelmiteProtocol::CoreTerrainType(type), readyLevel);
}

void KelmiteLogicLink::ExecuteLogicWhenAllKelmitesAreThere(const RoundNumber& when, bool reExecution)
{
    // 1. A programming error of the caller's, not peer data.
    QV_ASSERT_EQ(executed, reExecution);
    const StringTemplate<char> roundText =
        StringTemplate<char>(when.round) + "," + StringTemplate<char>(when.subRound) + ")";
    if (haveAllKelmites) {
        // 2.
        Log(Severity::Common, StringTemplate<char>("ExecuteLogic(") + roundText);
        executed = true;
        KelmiteProtocol::InstructKelmites request;
        request.round = when.round;
        request.subRound = when.subRound;
        if (service.IsOnline())
            service.SendObject(Channel::instructKelmites, request, readyLevel);
    } else {
        // 3.
        Log(Severity::Common, StringTemplate<char>("Not executing logic(") + roundText + ": don't have all kelmites");
        executed = true;
    }
}
