// main.cpp - the sample Kelmite logic program: connects to the client's logic link at
// 127.0.0.1:<port>, greets with the version tag, keeps the picture the link sends (logic.h) and,
// on each request of a round, sends the orders of its rule in chunks, a colour per unit by task,
// a debug marker per replication and the done signal; it prints one line per round and ends
// when the link closes the connection.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "include/net/channel.h"
#include "include/net/client.h"
#include "include/net/network.h"
#include "shared/kelmiteProtocol/messages.h"
#include "tools/kelmite_logic/logic.h"

namespace {

namespace KP = KelmiteProtocol;
namespace Channel = KP::Channel;

// Runs the logic program as a client of the link. Channel handlers feed incoming messages into one
// World, and the handler for a round's request decides on that World and sends the answer from
// within the handler. The handlers share the World under one mutex, while the main thread only
// connects, greets and then waits for the ended flag. Channels and event handler are installed
// before the first connection attempt, so that whatever the link sends has a receiver.
const char* const usage =
    "Usage: Client <port>\n"
    "The sample Kelmite logic program. It connects to the client's logic link on 127.0.0.1:<port>,\n"
    "greets with the link's version tag and plays the client's Kelmites by a fixed rule: a unit with\n"
    "energy 7 and matter 5 replicates into a Clear, supported neighbour voxel of its layer; else, with\n"
    "energy 1, it gathers from the solid voxel below or the best-yield solid neighbour; else it idles.\n"
    "Prints one line per round and ends when the link closes the connection.\n";

bool ParsePort(const char* text, unsigned& port)
{
    const std::size_t n = std::strlen(text);
    // Digits only, because strtoul would also take leading spaces and a sign. At most five of them
    // keep the value to 99999, so the conversion cannot overflow and the range test below decides.
    if (n == 0 || n > 5 || std::strspn(text, "0123456789") != n)
        return false;
    port = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    return port > 0 && port <= 65535;
}

template <class T, std::uint32_t id> using In = KP::ExactChannel<T, 0, id>;

} // namespace

int main(int argc, char** argv)
{
    // Help that was asked for goes to stdout with exit code 0; wrong arguments print the same text
    // to stderr with code 1.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    unsigned port = 0;
    if (argc != 2 || !ParsePort(argv[1], port)) {
        std::fputs(usage, stderr);
        return 1;
    }
    TCP::InitNetwork();
    std::mutex mutex; // the reader thread delivers; the picture is touched under this lock only
    KelmiteLogic::World world;
    std::atomic<bool> ended{false};
    TCP::Client client;

    // Only reports: a refused message leaves the World as it was and the program goes on with the
    // next one.
    const auto refused = [](bool taken, const char* what) {
        if (!taken)
            std::fprintf(stderr, "kelmite_logic: %s was dropped\n", what);
    };
    In<KP::NodeChunk, Channel::nodeChunk> nodes([&](KP::NodeChunk* chunk) {
        const std::lock_guard<std::mutex> hold(mutex);
        refused(world.TakeNodes(*chunk), "a node chunk out of order or out of the grid");
    });
    In<KP::GridConfig, Channel::gridConfig> config([&](KP::GridConfig* c) {
        const std::lock_guard<std::mutex> hold(mutex);
        world.TakeConfig(*c);
    });
    In<KP::GridDelta, Channel::gridDelta> deltas([&](KP::GridDelta* delta) {
        const std::lock_guard<std::mutex> hold(mutex);
        refused(world.TakeDelta(*delta), "a grid delta out of the grid");
    });
    // The type is stored as sent; World::Solid decides by its range whether the core carries a
    // unit in layer 0.
    In<KP::CoreTerrainType, Channel::coreTerrainType> core([&](KP::CoreTerrainType* type) {
        const std::lock_guard<std::mutex> hold(mutex);
        world.core = type->value;
    });
    In<Protocol::KelmiteChunk, Channel::kelmiteStates> states([&](Protocol::KelmiteChunk* chunk) {
        const std::lock_guard<std::mutex> hold(mutex);
        refused(world.TakeStates(*chunk), "a state chunk out of the grid");
    });
    // Takes no lock because it does not touch the World. It prints the link's text and leaves the
    // ending to the connection events.
    In<KP::Hello, Channel::versionMismatch> mismatch([&](KP::Hello* text) {
        std::fprintf(stderr, "kelmite_logic: %s\n", text->c_str());
    });
    In<KP::InstructKelmites, Channel::instructKelmites> instruct([&](KP::InstructKelmites* request) {
        // Held to the end of the handler, so no delta or state chunk can change the World while
        // the decision is made.
        const std::lock_guard<std::mutex> hold(mutex);
        const KelmiteLogic::Decision decision = KelmiteLogic::Decide(world);
        // Sent even for a round without units: Chunks then gives one empty chunk, so an
        // instructions message goes out before the done signal.
        for (const Protocol::KelmiteInstructions& chunk : KelmiteLogic::Chunks(decision.orders))
            client.SendObject(Channel::instructions, chunk, 0);
        client.SendObject(Channel::colors, KelmiteLogic::Colours(decision.orders), 0);
        if (!decision.replications.empty()) {
            KP::DebugMarkers markers;
            markers.SetSize(decision.replications.size());
            for (std::size_t i = 0; i < decision.replications.size(); ++i)
                markers[i] = decision.replications[i];
            client.SendObject(Channel::debugMarkers, markers, 0);
        }
        // Comes after the orders, colours and markers, so the signal is the last thing sent for
        // the round.
        client.SendSignal(Channel::logicDone);
        std::printf("%s\n", KelmiteLogic::Summary(request->round, request->subRound, decision).c_str());
        // Stdout is usually buffered in blocks when it goes to a pipe or a file; the flush makes
        // the line appear with its round.
        std::fflush(stdout);
    });
    // The channels have different types, so they are listed as pointers to their common base.
    // Their handlers capture locals of main by reference, which therefore have to live as long as
    // messages can arrive.
    for (TCP::RootChannel* c : std::initializer_list<TCP::RootChannel*>{&nodes, &config, &deltas, &core, &states,
                                                                        &mismatch, &instruct})
        client.InstallChannel(*c);
    client.unhandledPackageHandler = [](std::uint32_t, std::uint32_t, TCP::Peer*) {}; // objects, markers: unused
    // A connection that was closed and one that was lost both end the wait below, and the program
    // then returns 0 in either case.
    client.eventHandler = [&](std::uint32_t event, TCP::Peer*) {
        if (event == TCP::ConnectionClosed || event == TCP::ConnectionLost)
            ended.store(true);
    };

    // The link may still be opening its service when the program starts.
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // A steady clock keeps the 30 seconds unaffected by changes to the system time. The limit is
    // tested between attempts, so it does not cut short one that is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool connected = false;
    while (!connected && std::chrono::steady_clock::now() < deadline) {
        connected = client.Connect(StringTemplate<char>(address.c_str()));
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Exit code 2 tells a link that could not be reached from wrong arguments, which give 1.
    if (!connected) {
        std::fprintf(stderr, "kelmite_logic: unable to connect to %s\n", address.c_str());
        return 2;
    }
    ended.store(false);
    client.SendObject(Channel::hello, KP::Hello(KP::versionTag), 0);
    // The rounds are played in the handlers, so this thread only polls the flag; it notices the
    // end within about 10 milliseconds. The flag is atomic because a handler sets it while this
    // loop reads it without the mutex.
    while (!ended.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client.Disconnect();
    return 0;
}
