// client_discovery.cpp - fuzz target for what the client's discovery reads from outside: a LAN
// datagram (as the LAN reader takes it, from a loopback sender) and the payloads of the
// information service (a server info, a ping echo) handed to a contact attempt's handlers.
// The first byte chooses: even a datagram, odd a server info payload then a ping value.
//
// What must hold: nothing crashes or asserts; only a datagram of exactly 82 bytes announces a
// server, under "localhost" and the port of its bytes 80 and 81; a server info that reads leaves
// the attempt informed with a version text that ends within its 64 bytes, compatible exactly
// when that text is the compatible one; a payload that does not read changes nothing.
#include <cstdint>
#include <cstring>
#include <optional>

#include "client/components/network/discovery.h"
#include "fuzz/fuzz_check.h"
#include "include/interface/mem_stream.h"
#include "platform/socket.h"

namespace {

Network::ServerDiscovery::HostContactAttempt& Attempt()
{
    static std::atomic<bool> quit{true};
    // Never started: only its handlers run here.
    static Network::ServerDiscovery::HostContactAttempt attempt({"localhost", 1}, quit);
    return attempt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    if (mode % 2 == 0) {
        unsigned char from[Platform::addressCapacity];
        const int length = Platform::MakeNumericAddress("127.0.0.1", 10246, from);
        const std::optional<Network::ServerAddress> a = Network::Discovery::ReadAnnouncement(data, size, from, length);
        QV_FUZZ_CHECK(a.has_value() == (size == Network::announcementBytes));
        if (a) {
            QV_FUZZ_CHECK(std::strcmp(a->host.c_str(), "localhost") == 0);
            QV_FUZZ_CHECK(a->port == (data[80] | (data[81] << 8)));
        }
        return 0;
    }
    const std::size_t infoBytes = size < 200 ? size : 200;
    Protocol::ServerInfo info;
    MemReadStream stream(data, data + infoBytes);
    const auto before = Attempt().Read();
    if (info.Deserialize(stream, static_cast<ISerializable::serial_size_t>(infoBytes))) {
        Attempt().OnServerInfo(info);
        const auto after = Attempt().Read();
        QV_FUZZ_CHECK(after.informed);
        QV_FUZZ_CHECK(std::memchr(after.info.host.value.version, 0, sizeof after.info.host.value.version) != nullptr);
        QV_FUZZ_CHECK(after.compatible == (std::strcmp(after.info.host.value.version, Network::compatibleVersion) == 0));
    } else {
        const auto after = Attempt().Read();
        QV_FUZZ_CHECK(after.informed == before.informed && after.compatible == before.compatible);
    }
    if (size >= infoBytes + 8) {
        std::uint64_t counter = 0;
        std::memcpy(&counter, data + infoBytes, 8);
        Attempt().OnPingReply(counter);
    }
    return 0;
}
