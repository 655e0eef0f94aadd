// infrastructure.cpp - the transport, codec and serialisation self-tests (see infrastructure.h).
#include "server/selfTest/infrastructure.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "include/net/tcp.h"
#include "include/string/conversion.h"
#include "include/timer/timer.h"
#include "platform/os.h"
#include "server/rules/random.h"
#include "server/selfTest/verifySerialization.h"
#include "shared/objects/components.h"
#include "shared/objects/marker.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/worldValues.h"
#include "shared/uniqueID/uniqueID.h"

namespace Test {

namespace {

// Exercises the TCP channel, the 32-byte text codec and the wire records with fixed and drawn
// data, and ends in a fatal report on a failed check. The network test keeps its objects on the
// stack and publishes them through one pointer, because the channel handler is a plain function
// and has no other way to reach them; its poll loop drives both ends until that handler sets a
// flag. The serialisation test draws its records from the caller's seed, so adding or reordering a
// draw changes every later record of a replayed seed.
constexpr int iterations = 10;
constexpr float transmissionLimit = 10.0f; ///< seconds one round trip may take
// Against the 10 second limit this leaves room for at most about a hundred polls before a silent
// connection fails.
constexpr std::uint32_t pollMilliseconds = 100;

using TextChannel = TCP::Channel<StringTemplate<char>, 0, 0>;

/// The objects of one Server-Client run; the channel handler finds them through `runningTransport`.
struct Transport {
    TCP::Server server;
    TCP::Client client;
    TextChannel messageChannel;
    // Set by OnText and cleared at the start of each iteration.
    bool received = false;
};
// Null except while ServerClient::Run is active.
Transport* runningTransport = nullptr;

/// The client echoes what the server sent it; the server's receipt ends the iteration.
void OnText(StringTemplate<char>* text, TCP::Peer* peer)
{
    if (!runningTransport)
        return; // defence: no test is running
    // One handler serves both ends, so the peer's address tells them apart: the client's own
    // address leads to another send through the client, any other peer marks the receipt.
    if (peer == &runningTransport->client)
        runningTransport->messageChannel.Send(runningTransport->client, *text, 0);
    else
        runningTransport->received = true;
}

} // namespace

void ServerClient::Run(std::uint32_t&)
{
    // Must be declared before clear: locals are destroyed in reverse order, so the pointer is
    // nulled while server, client and channel still exist.
    Transport transport;
    struct Clear {
        ~Clear() { runningTransport = nullptr; }
    } clear; // the handler never finds a transport that is gone
    runningTransport = &transport;
    TextChannel& messageChannel = transport.messageChannel;
    TCP::Server& server = transport.server;
    TCP::Client& client = transport.client;
    messageChannel.handler = &OnText;
    server.InstallChannel(messageChannel);
    client.InstallChannel(messageChannel);
    // With queued dispatch OnText runs inside the Resolve calls below, on this thread, so the
    // received flag needs no synchronisation.
    server.immediate = false;
    client.immediate = false;
    for (int i = 0; i < iterations; ++i) {
        std::printf(" starting test iteration %d/%d\n", i, iterations);
        std::fflush(stdout);
        // A flag left over from the previous iteration would end the poll loop on its first pass.
        transport.received = false;
        std::uint16_t port = 0;
        QV_TEST_CHECK_NAMED(server.StartService(0, 0, true, &port), "server.StartService(0,true,&port)");
        QV_TEST_CHECK_NAMED(client.Connect(StringTemplate<char>("localhost:") + StringTemplate<char>(port)),
                            "client.Connect(\"localhost:\"+String(port))");
        QV_TEST_CHECK_NAMED(messageChannel.Send(client, StringTemplate<char>("hello"), 0),
                            "messageChannel.SendTo(client,\"hello\")");
        const std::uint64_t t0 = System::Timer::GetTicks();
        for (;;) {
            server.Resolve();
            client.Resolve();
            // The connection may still be under way when polling starts, so an attempt in progress
            // is accepted as well as an established one.
            QV_TEST_CHECK(client.IsAttempting() || client.IsConnected(), "connection lost");
            // Tested before the time limit, so a message that arrives in the last poll still
            // passes.
            if (transport.received)
                break;
            const float seconds = System::Timer::SecondsSince(t0);
            QV_TEST_CHECK(seconds <= transmissionLimit, StringTemplate<char>("Transmission failed for ") +
                                                            StringTemplate<char>(seconds) + " seconds");
            Platform::SleepMilliseconds(pollMilliseconds);
        }
        client.Disconnect();
        server.EndService();
    }
}

void Bin2Str::Check(const unsigned char* original, Decoder decode)
{
    static unsigned char decoded[32] = {};
    // The global qualifier is needed because Bin2Str alone names the test class in this scope.
    const StringTemplate<char> text = ::Bin2Str<32>(original);
    (decode ? decode : &Str2Bin)(decoded, sizeof decoded, text.c_str(), text.Length());
    QV_TEST_CHECK(std::memcmp(original, decoded, sizeof decoded) == 0,
                  StringTemplate<char>("original == decoded (with original.ToFullString()='") + text +
                      "' and decoded.ToFullString()='" + ::Bin2Str<32>(decoded) + "') evaluates to false");
}

// The seed stays unused: the tokens come from the kernel's random source, so replaying a seed does
// not repeat them.
void Bin2Str::Run(std::uint32_t&)
{
    // Turns an exception into a fatal report, which then carries the running test's name and seed.
    try {
        const unsigned char zeros[32] = {};
        Check(zeros);
        for (int i = 0; i < 10000; ++i) {
            CryptographicID token;
            CryptographicID::Generate(token);
            Check(token.bytes);
        }
    } catch (const std::exception& e) {
        QV_FATAL(e.what());
    }
}

Objects::Marker Serialization::RandomMarker(std::uint32_t& seed)
{
    Objects::Marker marker;
    TUniqueID::Generate(marker.id);
    // Gives multiples of 16384 from 0 to 7 * 16384 = 114688.
    marker.round.round = (Draw(seed) % 8) * 16384u;
    marker.round.subRound = 0;
    // A fraction of 0.1 or less keeps the location the marker was constructed with, so that case
    // is verified too.
    if (Fraction(seed) > 0.1f) {
        marker.location.stackID = Below(seed, 10892);
        marker.location.height = static_cast<std::int32_t>(Below(seed, 32)) - 16;
    }
    marker.kind = static_cast<std::int32_t>(Below(seed, 4));
    // Only these kinds draw a reference, so the number of draws per marker depends on its kind.
    if (Objects::Marker::RefersToEntity(marker.kind)) {
        TUniqueID::Generate(marker.referenceEntity);
        const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
        // A reference names either a structure, by one type code and a 0, or a vehicle, by the ids
        // of its base and turret.
        if (Fraction(seed) < 0.5f) {
            const auto& prototypes = Objects::StructurePrototypes();
            marker.referenceType[0] = prototypes[Below(seed, static_cast<std::uint32_t>(prototypes.size()))]->GetTypeCode();
            marker.referenceType[1] = 0;
        } else {
            marker.referenceType[0] = parts.vehicleBases[Below(seed, static_cast<std::uint32_t>(parts.vehicleBases.Count()))]->id;
            marker.referenceType[1] = parts.turrets[Below(seed, static_cast<std::uint32_t>(parts.turrets.Count()))]->id;
        }
    }
    return marker;
}

void Serialization::Run(std::uint32_t& seed)
{
    Objects::GetWorldValues().fileDataVersion = 1045;
    for (int i = 0; i < 3000; ++i) {
        const Objects::Marker marker = RandomMarker(seed);
        Protocol::VerifySerialization(marker, false);
        Protocol::VerifySerialization(marker, true);
    }
    const Protocol::LCellIdI invalid(Grid::LCellIdI::Invalid);
    Protocol::VerifySerialization(invalid, false);
    Protocol::VerifySerialization(invalid, true);
    for (int i = 0; i < 10000; ++i) {
        Protocol::LCellIdI cell;
        // One value wider than the marker's draw in both parts: index 0 to 10892, layer -16 to 16.
        cell.cell.stackID = Below(seed, 10893);
        cell.cell.height = static_cast<std::int32_t>(Below(seed, 33)) - 16;
        Protocol::VerifySerialization(cell, false);
        Protocol::VerifySerialization(cell, true);
        Protocol::PositiveResourceVector amounts;
        for (std::int32_t& amount : amounts.amounts.amount) {
            if (Fraction(seed) < 0.5f) {
                amount = 0;
            } else {
                const auto v = static_cast<std::int32_t>(Below(seed, 101));
                // Cubing spreads the amounts over several magnitudes: 10 gives 1000, and the
                // largest draw, 100, gives 1000000.
                amount = v * v * v;
            }
        }
        Protocol::VerifySerialization(amounts, false);
        Protocol::VerifySerialization(amounts, true);
    }
}

} // namespace Test
