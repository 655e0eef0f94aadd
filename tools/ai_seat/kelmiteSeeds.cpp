// kelmiteSeeds.cpp - the seat's Kelmite start (see kelmiteSeeds.h).
#include "tools/ai_seat/kelmiteSeeds.h"

#include <algorithm>
#include <thread>

#include "include/package/native.h"
#include "shared/protocol/channels.h"

namespace Seat {

namespace {

constexpr std::uint8_t clear = 12;

bool Solid(std::uint8_t type)
{
    // Unknown (0), clear and all other codes above 8 fail here, so a type that passes is also a
    // valid index into the nine-entry yield table of Choose.
    return type >= 1 && type <= 8; // Granite to Road
}

} // namespace

/// Decodes a world delta into the terrain.
class KelmiteSeeds::DeltaRecorder : public TCP::RootChannel {
public:
    explicit DeltaRecorder(KelmiteSeeds& owner) : owner(owner) { channel = Protocol::Send::WorldDelta::id; }
    std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, TCP::Peer*) override
    {
        auto delta = std::make_shared<Protocol::WorldDelta>();
        // Decoding comes before the lock, so a delta that fails to decode leaves the terrain
        // untouched and the mutex is held only for Take.
        if (!delta->Deserialize(stream, size))
            return nullptr;
        const std::lock_guard<std::mutex> hold(owner.mutex);
        owner.Take(*delta);
        // Null on success too: the delta is already in the terrain, so there is no object left to
        // hand on.
        return nullptr;
    }

private:
    KelmiteSeeds& owner;
};

/// Counts the states of each set.
class KelmiteSeeds::ChunkRecorder : public TCP::RootChannel {
public:
    explicit ChunkRecorder(KelmiteSeeds& owner) : owner(owner) { channel = Protocol::Send::KelmiteChunk::id; }
    std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, TCP::Peer*) override
    {
        Protocol::KelmiteChunk chunk;
        if (!chunk.Deserialize(stream, size))
            return nullptr;
        const std::lock_guard<std::mutex> hold(owner.mutex);
        // A set may span several chunks: 100 states in the first, 100 in the next and 30 in the
        // last make lastSetSize 230. A first chunk drops what an unfinished set had counted, and a
        // chunk with both flags is a whole set.
        if (chunk.flags.value & Protocol::KelmiteChunk::firstChunk)
            owner.statesSeen = 0;
        owner.statesSeen += chunk.states.SentCount();
        if (chunk.flags.value & Protocol::KelmiteChunk::lastChunk) {
            // Size and counter change under one lock, so Seed cannot pair a new count with an
            // older set's size.
            owner.lastSetSize = owner.statesSeen;
            ++owner.completeSets;
        }
        return nullptr;
    }

private:
    KelmiteSeeds& owner;
};

KelmiteSeeds::KelmiteSeeds() : terrain(std::size_t{cells} * layers, 0) {}

void KelmiteSeeds::Install(TCP::Client& client)
{
    recorders.push_back(std::make_unique<DeltaRecorder>(*this));
    recorders.push_back(std::make_unique<ChunkRecorder>(*this));
    for (const auto& r : recorders)
        client.InstallChannel(*r);
    // The capture copies the present handler before the assignment replaces it, so signals still
    // reach it. The lambda and the recorders refer to this object, which must outlive their use by
    // the client.
    client.signalHandler = [this, previous = client.signalHandler](std::uint32_t channel, TCP::Peer* peer) {
        if (channel == Protocol::Signal::worldStreamEnd)
            streamEnded = true;
        if (previous)
            previous(channel, peer);
    };
}

bool KelmiteSeeds::Survey(TCP::Client& client, const std::chrono::steady_clock::time_point& end, std::string& error)
{
    Protocol::ClientFactionRequest request;
    request.request = Protocol::ClientFactionRequest::spectator;
    if (!client.SendObject(Protocol::Receive::ClientFaction::id, request, 0)) {
        error = "Unable to ask to watch the world";
        return false;
    }
    // The flag is atomic because the reader thread sets it; nothing clears it. It is tested before
    // the connection, so a stream that ended just before a disconnect still counts as success.
    while (!streamEnded.load()) {
        if (!client.IsConnected()) {
            error = "The server ended the connection before it showed the world to the spectator";
            return false;
        }
        if (std::chrono::steady_clock::now() > end) {
            error = "The server did not show the world to the spectator";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void KelmiteSeeds::Take(const Protocol::WorldDelta& delta)
{
    const std::uint32_t family = delta.family.value & 0x7Fu;
    // Family 40 ends at stack 1962 + 40 * 1040 = 43562, exactly cells; a higher one would write
    // past the terrain.
    if (family > 40)
        return;
    const std::uint64_t first = family == 0 ? 0 : 1962 + std::uint64_t{family - 1} * 1040;
    const std::uint64_t count = family == 0 ? 1962 : 1040;
    // Positions run layer by layer over the family's stacks: in family 2, p = 1045 is stack 3002 +
    // 5 in layer 1, so index 3007 * 32 + 1 = 96225.
    const std::uint64_t positions = count * layers;
    std::uint64_t n = 0;
    for (std::uint64_t r = 0; r < delta.types.Count() && n < positions; ++r) {
        const std::uint64_t end = std::min<std::uint64_t>(positions, n + delta.types[r].count);
        // A run of code 0 keeps what earlier deltas stored, but n still moves past it.
        if (const std::uint8_t code = delta.types[r].value.code)
            for (std::uint64_t p = n; p < end; ++p)
                terrain[(first + p % count) * layers + p / count] = code;
        n = end;
    }
}

std::vector<TCellIdU> KelmiteSeeds::Choose(std::uint32_t count) const
{
    // The matter a unit gathers grows with its ground's yield: the richest ground first.
    static constexpr std::uint8_t yield[9] = {0, 10, 1, 2, 7, 3, 0, 10, 5};
    struct Candidate {
        std::uint8_t yield;
        TCellIdU cell;
    };
    std::vector<Candidate> found;
    for (std::uint32_t s = 0; s < cells; ++s) {
        // The voxel above the stack's topmost ground, under open sky.
        std::uint32_t top = layers;
        // With Clear in layers 10 to 31 above ground in layer 9, top stops at 10, the layer of the
        // seed.
        while (top > 0 && terrain[s * layers + top - 1] == clear)
            --top;
        // At 0 the stack is all Clear and has no ground; at layers its highest voxel is not Clear,
        // as in a stack still unknown.
        if (top == 0 || top == layers)
            continue;
        const std::uint8_t ground = terrain[s * layers + top - 1];
        if (Solid(ground))
            found.push_back(Candidate{yield[ground], TCellIdU{s, top}});
    }
    // The sort must be stable: types 1 and 7 both yield 10, and such ties keep the ascending stack
    // order of the loop.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.yield > b.yield; });
    std::vector<TCellIdU> out;
    for (std::size_t i = 0; i < found.size() && out.size() < count; ++i)
        out.push_back(found[i].cell);
    return out;
}

bool KelmiteSeeds::Seed(TCP::Client& client, std::uint32_t count, const std::chrono::steady_clock::time_point& end,
                        std::string& error)
{
    std::vector<TCellIdU> seeds;
    std::uint64_t setsBefore = 0;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // Choose takes no lock itself, so the mutex is held here. Reading the counter before
        // anything is sent means a set completed during the sends is still noticed.
        seeds = Choose(count);
        setsBefore = completeSets;
    }
    if (seeds.size() < count) {
        error = "The terrain of the join shows only " + std::to_string(seeds.size()) +
                " Clear voxels above solid ground, " + std::to_string(count) + " wanted";
        return false;
    }
    for (const TCellIdU& at : seeds)
        if (!client.SendObject(Protocol::Receive::SpawnKelmite::id, Package::Native<TCellIdU>(at), 0)) {
            error = "Unable to send the Kelmite spawns";
            return false;
        }
    if (!client.SendSignal(Protocol::Signal::requestNewRound)) {
        error = "Unable to request the round";
        return false;
    }
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            if (completeSets > setsBefore && lastSetSize >= count)
                return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            error = "The server sent no state set holding the " + std::to_string(count) + " spawned Kelmites";
            return false;
        }
        // The lock is released before the sleep, so ChunkRecorder can record between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace Seat
