// remote_control.cpp - fuzz target for the remote-control service's receivers.
//
// The input is one console's session: a sequence of packages, each a channel byte, a 16-bit
// little-endian payload size and the payload (cut to what is left). Each package reaches the
// service's own dispatcher as a reader thread hands it over (channel table, deserialisation,
// queued dispatch) from a peer that records what it is sent instead of sending it; the queue is
// resolved at once, as the main loop does. The interpreter holds a small tree: the built-ins,
// "Rules" with an integer, four folders deep, and "boom", a command that throws.
// Promises checked for every package: no crash, no exception reaches the dispatcher; a channel-0
// payload that is a valid NetString<1024> is answered by exactly one signal 5, any other package
// by none; every text sent is a valid NetString<1024>.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "include/interface/mem_stream.h"
#include "include/net/server.h"
#include "include/string/cli/builtins.h"
#include "include/string/cli/interpreter.h"
#include "include/string/cli/variables.h"
#include "server/services/logForward.h"
#include "server/services/remoteControl.h"
#include "shared/runtimeConfig/logging.h"

namespace {

/// A console's peer that checks and counts what the service sends it.
class RecordingPeer : public TCP::Peer {
public:
    RecordingPeer() : TCP::Peer(&RemoteControl::server()) {}

    bool SendObject(std::uint32_t channel, const SerializableObject& object, std::uint32_t) override
    {
        const auto* text = dynamic_cast<const RemoteControl::Text*>(&object);
        QV_FUZZ_CHECK(text != nullptr);
        QV_FUZZ_CHECK(RemoteControl::Text::IsValid(*text));
        QV_FUZZ_CHECK(channel >= 1 && channel <= 4);
        return true;
    }
    bool SendObject(std::uint32_t channel, const TCP::Peer*, const SerializableObject& object,
                    std::uint32_t level) override
    {
        return SendObject(channel, object, level);
    }
    bool SendSignal(std::uint32_t channel) override
    {
        QV_FUZZ_CHECK(channel == RemoteControl::doneSignal);
        ++signals;
        return true;
    }

    int signals = 0;
};

void Quiet(const char*) {}

[[noreturn]] void Trap(const TCodeLocation&, const std::exception& e)
{
    std::fprintf(stderr, "exception reached the dispatcher: %s\n", e.what());
    __builtin_trap();
}

[[noreturn]] void TrapUnknown(const TCodeLocation&)
{
    __builtin_trap();
}

void BuildTree()
{
    CLI::ResetInterpreter();
    CLI::Interpreter& cli = CLI::GetInterpreter();
    CLI::InitBuiltinCommands(cli, [](const StringTemplate<char>&) {});
    cli.GetRoot()->GetOrCreateFolder("Rules")->SetVariable(std::make_shared<CLI::IntVariable>("roundTimer", 0));
    cli.GetRoot()->GetOrCreateFolder("A")->GetOrCreateFolder("B")->GetOrCreateFolder("C")->GetOrCreateFolder("D");
    (void)cli.AddCommand("boom", [](const StringTemplate<char>&) { throw std::runtime_error("boom went off"); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    Logging::RedirectConsole(&Quiet);
    Logging::Stop(); // nothing prints the console queue here: its lines go nowhere instead of piling up
    TCP::onException = &Trap;
    TCP::onUnknownException = &TrapUnknown;
    Server::SetLogBridgeOwner();
    Logging::SetForwardHook(&Server::ForwardLogLine);
    RemoteControl::Listen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BuildTree();
    RecordingPeer peer;
    RemoteControl::OnEvent(TCP::ConnectionEstablished, &peer);
    TCP::Server& server = RemoteControl::server();
    std::size_t at = 0;
    while (at < size) {
        const std::uint32_t channel = data[at++];
        std::uint32_t length = 0;
        if (at + 2 <= size)
            length = static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8;
        at += at + 2 <= size ? 2 : size - at;
        if (length > size - at)
            length = static_cast<std::uint32_t>(size - at);
        const std::uint8_t* payload = data + at;
        at += length;

        bool validLine = channel == 0 && length <= 1024;
        for (std::uint32_t i = 0; validLine && i < length; ++i)
            validLine = Package::IsNetStringCharacter(static_cast<char>(payload[i]));
        const int before = peer.signals;
        MemReadStream stream(payload, payload + length);
        server.DispatchObject(channel, &peer, stream, length);
        server.Resolve();
        Server::ForwardQueuedLogLines();
        QV_FUZZ_CHECK(peer.signals - before == (validLine ? 1 : 0));
    }
    return 0;
}
