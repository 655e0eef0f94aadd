// kelmiteSeeds.h - the seat's Kelmite start: before its faction request the seat watches the
// world as a spectator (a new Kelmite faction sees no terrain yet) and keeps the terrain the
// server streams; after the join it picks voxels for the first units, spawns them, requests the
// round and waits for the state chunk that holds them.
//
// Promises:
//   1. The seeds are the Clear voxels directly above the topmost ground of their stacks where
//      that ground is solid (Granite to Road), as the terrain the survey received shows them:
//      one per stack, the ground of the highest matter yield first, then in ascending stack
//      order. The same terrain gives the same seeds.
//   2. Every wait is bounded by the join's deadline; a server that does not show the units in a
//      complete state set by then is a failure with a message.
// The recorders run on the connection's reader thread; everything else on the caller's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/net/client.h"
#include "shared/grid/cell_id.h"
#include "shared/protocol/session_messages.h"
#include "shared/protocol/world_delta.h"

namespace Seat {

class KelmiteSeeds {
public:
    static constexpr std::uint32_t cells = 43562; ///< fine stacks
    static constexpr std::uint32_t layers = 32;

    KelmiteSeeds();
    /// Installs the recorders of the world deltas and the state chunks on client (before it
    /// connects), and a watch for the end of the world stream in front of its signal handler.
    void Install(TCP::Client& client);
    /// On a greeted connection: asks to watch as a spectator and waits for the end of the world
    /// stream; false with error set when it does not come by end or the connection ends first
    /// (the server turns a spectator away while it resolves a round).
    bool Survey(TCP::Client& client, const std::chrono::steady_clock::time_point& end, std::string& error);
    /// Applies one world delta to the kept terrain (a family outside the grid is ignored).
    void Take(const Protocol::WorldDelta& delta);
    /// The seeds of promise 1 for count units (fewer when the terrain has fewer).
    std::vector<TCellIdU> Choose(std::uint32_t count) const;
    /// After the join: spawns count units, requests the round and waits for a complete state set
    /// of at least count units; false with error set otherwise.
    bool Seed(TCP::Client& client, std::uint32_t count, const std::chrono::steady_clock::time_point& end,
              std::string& error);

    std::vector<std::uint8_t> terrain; ///< by stack, then layer index; 0 unknown

private:
    class DeltaRecorder;
    class ChunkRecorder;
    std::mutex mutex;
    std::uint64_t statesSeen = 0;   ///< the states of the set being received
    std::uint64_t lastSetSize = 0;  ///< the size of the last complete set
    std::uint64_t completeSets = 0;
    std::atomic<bool> streamEnded{false};
    std::vector<std::unique_ptr<TCP::RootChannel>> recorders;
};

} // namespace Seat
