// logic_link.cpp - fuzz target for the Kelmite logic link's receivers, reached the way a logic
// program reaches them.
//
// The input is one logic peer's connection: bit 0 of its first byte is the level the peer starts
// at (0 connected, 1 ready); the rest is a sequence of packages, each a channel byte (0 to 4: the
// link's receive channels 1, 5, 16, 17, 18 in that order; 5: signal 15, nothing follows; 6: the
// exact version tag on channel 1, nothing follows; any other value: that channel number) and, but
// for the two short forms, a 16-bit little-endian payload size and the payload.
//
// The packages reach the link's own service through a peer whose socket hands them out in order
// (and drops all it is sent), on the peer's reader thread, with queued dispatch: the handlers run
// here, in the link's Resolve, as on the client's main thread. Promises checked for every input:
// no crash or assertion and no exception reaching the dispatcher; the peer ends at level 1 exactly
// when it started there or sent a hello equal to the tag; a peer that never was at level 1
// delivered nothing to the round's handlers (no order forwarded, no colour, debug text or marker
// kept) and no done signal; the own Kelmites' orders change only by a forwarded chunk; the debug
// stores keep their limits.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/components/kelmiteLogicLink/kelmiteLogicLink.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/scripted_socket.h"
#include "include/except/fatal.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace {

namespace KP = KelmiteProtocol;

constexpr std::uint32_t receiveChannels[] = {KP::Channel::hello, KP::Channel::instructions, KP::Channel::colors,
                                             KP::Channel::debugMessage, KP::Channel::debugMarkers};
constexpr std::uint8_t signalSelector = 5;
constexpr std::uint8_t tagSelector = 6;

void Quiet(const char*) {}

struct Script {
    std::shared_ptr<std::vector<std::uint8_t>> bytes = std::make_shared<std::vector<std::uint8_t>>();
    bool tagSent = false; ///< a hello equal to the tag is among the packages
};

void Frame(Script& script, std::uint32_t channel, const std::uint8_t* payload, std::uint32_t length)
{
    std::uint8_t header[8];
    TCP::EncodeHeader(header, channel, length);
    script.bytes->insert(script.bytes->end(), header, header + 8);
    if (length)
        script.bytes->insert(script.bytes->end(), payload, payload + length);
    if (channel == KP::Channel::hello && length == std::strlen(KP::versionTag) &&
        std::memcmp(payload, KP::versionTag, length) == 0)
        script.tagSent = true;
}

Script Packages(const std::uint8_t* data, std::size_t size)
{
    Script script;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t selector = data[at++];
        if (selector == signalSelector) {
            Frame(script, KP::Channel::logicDone, nullptr, 0);
            continue;
        }
        if (selector == tagSelector) {
            Frame(script, KP::Channel::hello, reinterpret_cast<const std::uint8_t*>(KP::versionTag),
                  static_cast<std::uint32_t>(std::strlen(KP::versionTag)));
            continue;
        }
        const std::uint32_t channel = selector < std::size(receiveChannels) ? receiveChannels[selector] : selector;
        if (size - at < 2)
            break;
        std::uint32_t length = static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(size - at));
        // A payload of size 0 is a signal on the wire.
        Frame(script, channel, data + at, length);
        at += length;
    }
    return script;
}

struct Link {
    KelmiteLogicLink link;
    Kelmites::Faction own{StringTemplate<char>("own")}; ///< three Kelmites of the faction played
    int forwarded = 0; ///< instruction chunks that went to the server
    Link()
    {
        for (std::uint32_t i = 0; i < 3; ++i) {
            Kelmites::Kelmite unit{};
            unit.location = (i + 1) << 8 | i;
            own.kelmites.Append(unit);
        }
        link.outlets.ownKelmites = [this] { return &own; };
        link.outlets.toServer = [this](const Protocol::KelmiteInstructions&) { ++forwarded; };
    }
    /// What the round's handlers kept.
    bool Untouched() const
    {
        bool orders = true;
        for (std::uint64_t i = 0; i < own.kelmites.Count(); ++i)
            orders = orders && own.kelmites[i].task == 0 && own.kelmites[i].parameter == 0 && own.kelmites[i].amount == 0;
        return forwarded == 0 && orders && link.customColours.empty() && link.debugMessages.empty() &&
               link.debugMarkers.empty();
    }
    void Reset()
    {
        forwarded = 0;
        for (std::uint64_t i = 0; i < own.kelmites.Count(); ++i)
            own.kelmites[i].Apply({});
        link.customColours.clear();
        link.debugMessages.clear();
        link.debugMarkers.clear();
    }
};

Link& TheLink()
{
    static Link link;
    return link;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    Logging::RedirectConsole(&Quiet);
    Logging::Stop(); // nothing prints the console queue here: its lines go nowhere instead of piling up
    FuzzSupport::TrapDispatcherExceptions();
    FuzzSupport::KeepTransportThreads();
    Grid::Setup<5>::Create();
    Grid::Setup<6>::Create();
    Grid::PrepareStores();
    KelmiteLogicLink& link = TheLink().link;
    link.Configure(StringW(u""), false, 0);
    // The channels and handlers as Create installs them, without opening a port.
    link.RegisterChannels();
    link.linkActive = true;
    link.BeginSession(TUniqueID{}, 1);
    link.kelmiteStates.resize(3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Link& state = TheLink();
    KelmiteLogicLink& link = state.link;
    link.logicDone = false;
    state.Reset();
    const std::uint32_t startLevel = data[0] & 1u;
    const Script script = Packages(data + 1, size - 1);

    TCP::Server& server = link.service;
    const std::shared_ptr<TCP::Peer> peer = FuzzSupport::ScriptedPeer(server, script.bytes);
    peer->userLevel.store(startLevel);
    server.HandleEvent(TCP::ConnectionEstablished, peer.get());
    peer->writer.Restart(peer->GetSocketAccess());
    peer->Start();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int pass = 0;; ++pass) {
        const bool finished = peer->IsFinished();
        server.Resolve();
        if (finished && server.QueuedCount() == 0)
            break;
        QV_FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        if (pass > 16)
            std::this_thread::yield();
    }
    const bool ready = peer->userLevel.load() == KelmiteLogicLink::readyLevel;
    QV_FUZZ_CHECK(ready == (startLevel == 1 || script.tagSent));
    if (!ready)
        QV_FUZZ_CHECK(state.Untouched() && !link.logicDone);
    if (state.forwarded == 0)
        for (std::uint64_t i = 0; i < state.own.kelmites.Count(); ++i)
            QV_FUZZ_CHECK(state.own.kelmites[i].task == 0);
    QV_FUZZ_CHECK(link.debugMarkers.size() <= 32768 + KelmiteLogicLink::keptMarkers);
    for (const auto& [cell, texts] : link.debugMessages)
        QV_FUZZ_CHECK(texts.size() <= KelmiteLogicLink::messagesPerCell && (cell >> 8) < 43562 && (cell & 0xFF) < 32);
    // An orderly close ends every connection: the service has let the peer go.
    QV_FUZZ_CHECK(server.GetSharedPointerOfClient(peer.get()) == nullptr);
    server.FlushWaste();
    // What the handlers kept goes now, not at the next input: an input that ends holding more
    // than it began with makes libFuzzer run it again under a whole-heap leak check.
    state.Reset();
    return 0;
}
