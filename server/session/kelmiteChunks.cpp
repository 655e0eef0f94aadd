// kelmiteChunks.cpp - the Kelmite chunks, the instruction receiver and the phase guard.
#include "server/session/kelmiteChunks.h"

#include <algorithm>
#include <vector>

#include "server/sessionState/networkState.h"
#include "server/sessionState/client.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Receiver {

namespace {

using Logging::Severity;
using RuntimeConfig::Phase;

/// The chunk buffer: kept for the whole run, refilled by every call (promise 1).
std::vector<Kelmites::Kelmite::TCompactState>& ChunkBuffer()
{
    // Constructed on the first call. clear() keeps the capacity, so a later call with no more
    // units than before allocates nothing.
    static std::vector<Kelmites::Kelmite::TCompactState> buffer;
    return buffer;
}

} // namespace

void SendKelmiteChunks(const Kelmites::Faction& faction, TCP::Destination& peer)
{
    std::vector<Kelmites::Kelmite::TCompactState>& buffer = ChunkBuffer();
    buffer.clear();
    const std::uint64_t n = faction.kelmites.Count();
    buffer.reserve(n);
    // All records are copied before the first chunk is built. The chunks point into the buffer,
    // and a push_back after that could move the records away from under them.
    for (std::uint64_t i = 0; i < n; ++i)
        buffer.push_back(faction.kelmites[i].CompactState());

    // Rounds up: 25000 units give (25000 + 9999) / 10000 = 3 chunks and 10000 give 1. With no
    // units the division gives 0, and max raises it to one empty chunk, so the client still sees a
    // first and a last flag.
    const std::uint64_t chunks = std::max<std::uint64_t>(1, (n + kelmiteChunkRecords - 1) / kelmiteChunkRecords);
    Protocol::KelmiteChunk chunk;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        const std::uint64_t begin = i * kelmiteChunkRecords;
        // The last chunk may be short: with 25000 units chunk 2 runs from 20000 to min(25000,
        // 30000) and carries 5000 records. Without units begin and end are both 0.
        const std::uint64_t end = std::min(n, begin + kelmiteChunkRecords);
        unsigned char flags = 0;
        if (i == 0)
            flags |= Protocol::KelmiteChunk::firstChunk;
        if (i + 1 == chunks)
            flags |= Protocol::KelmiteChunk::lastChunk;
        chunk.flags = Package::Native<unsigned char>(flags);
        chunk.states.Refer(buffer.data() + begin, static_cast<std::uint32_t>(end - begin));
        Protocol::Send::KelmiteChunk().Send(peer, chunk);
    }
}

bool CheckPhase(TCP::Peer& peer, bool kelmite)
{
    // Loaded once, so the phase tested and the phase named in the refusal are the same even if it
    // changes in between.
    const Phase phase = RuntimeConfig::phase.load();
    if (phase == Phase::CommandPhase || (kelmite && phase == Phase::KelmiteCommandPhase))
        return true;
    Network::LogPeer({Severity::NonFatalError, 4},
                     StringTemplate<char>("Cannot issue commands in current phase (") + RuntimeConfig::PhaseName(phase) +
                         ")",
                     peer);
    return false;
}

void KelmiteInstructions(Protocol::KelmiteInstructions* instructions, TCP::Peer* peer)
{
    if (!instructions || !peer)
        return;
    const std::shared_ptr<Network::Client> client = Network::ClientOf(*peer);
    // Also what makes the static_cast below valid, so it must stay ahead of it.
    if (!client || !client->faction || !client->faction->IsKelmiteFaction())
        return; // promise 3: dropped without a word
    auto& faction = static_cast<Kelmites::Faction&>(*client->faction);
    // Comes before the range check: outside the permitted phases even a bad range is answered with
    // the refusal and does not cost the connection.
    if (!CheckPhase(*peer, true))
        return;

    // With 100 units and start 90, a count of 10 passes and 11 fails. Start 100 with count 0
    // passes and writes nothing. Testing start first keeps n - start from wrapping below zero.
    const std::uint64_t n = faction.kelmites.Count();
    const std::uint64_t start = instructions->first.value;
    const std::uint64_t count = instructions->instructions.SentCount();
    // Compared apart, so no start + count can wrap past the check (promise 2).
    if (start > n || count > n - start) {
        Network::LogPeer({Severity::ClientFatal, 5}, "Received invalid kelmite instruction range", *peer);
        peer->Disconnect();
        return;
    }
    Network::LogPeer({Severity::Common, 0},
                     StringTemplate<char>("Receiving kelmite instruction chunk, containing ") +
                         StringTemplate<char>(static_cast<unsigned long long>(count)) + " kelmites, starting from " +
                         StringTemplate<char>(static_cast<unsigned long long>(start)),
                     *peer);
    // Both indexes are covered by the checks above: start + i stays below n, and i below the
    // number of records sent. Nothing is written before the whole range has passed, so a refused
    // message leaves no half-applied orders.
    for (std::uint64_t i = 0; i < count; ++i)
        faction.kelmites[start + i].Apply(instructions->instructions.SentRecords()[i]);
}

} // namespace Receiver
