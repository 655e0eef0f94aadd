// udpBroadcast.cpp - the LAN announcement.
#include "server/services/udpBroadcast.h"

#include "include/except/assert.h"
#include "include/timer/timer.h"
#include "platform/socket.h"
#include "server/settings/startupState.h"
#include "shared/runtimeConfig/logging.h"

namespace UDPBroadCast {

namespace {

using Logging::Severity;

// The socket value itself is the online state: Update, Stop and IsOnline compare it with
// invalidSocket, so each path that closes the socket must also reset it.
int broadcastSocket = Platform::invalidSocket;
std::vector<Platform::DatagramTarget> targets;
std::uint64_t lastScan = 0;
std::uint64_t lastSend = 0;
std::uint64_t scans = 0;
std::uint64_t sends = 0;

} // namespace

bool Start()
{
    // A second Start first closes the socket of the first, which would otherwise still hold the
    // port; when offline this does nothing.
    Stop();
    broadcastSocket = Platform::CreateDatagramSocket();
    QV_ASSERT_NE(broadcastSocket, Platform::invalidSocket);
    // Read on each Start, so the host record must hold its port by now; a base port of 10000 gives
    // 10002.
    const std::uint16_t port = static_cast<std::uint16_t>(Server::hostRecord.port + 2);
    if (!Platform::BindDatagramSocket(broadcastSocket, port)) {
        Platform::CloseSocket(broadcastSocket);
        broadcastSocket = Platform::invalidSocket;
        Logging::Log({Severity::NonFatalError, 0},
                     "Warning: Unable to bind UDP broadcast socket. Chances are, a server is already running.");
        return false;
    }
    Logging::Log({Severity::Uncommon, 0}, StringTemplate<char>("UDP broadcast online, broadcasting from port ") +
                                             StringTemplate<char>(static_cast<unsigned>(port)));
    const bool broadcastEnabled = Platform::EnableDatagramBroadcast(broadcastSocket);
    QV_ASSERT(broadcastEnabled);
    ScanAdapters();
    // Targets are ready at once, but both clocks start here, so the first datagram goes out more
    // than a second later.
    lastScan = lastSend = Timer::GetTicks();
    return true;
}

void ScanAdapters()
{
    targets = Platform::BroadcastTargets(announcementPort);
    ++scans;
}

void Update()
{
    if (broadcastSocket == Platform::invalidSocket)
        return;
    // The rescan precedes the send, so a call that does both already uses the fresh list.
    if (System::Timer::SecondsSince(lastScan) > 5.0f) {
        ScanAdapters();
        lastScan = Timer::GetTicks();
    }
    if (System::Timer::SecondsSince(lastSend) > 1.0f) {
        for (const Platform::DatagramTarget& target : targets) {
            (void)Platform::SendDatagram(broadcastSocket, &Server::hostRecord, sizeof Server::hostRecord, target);
            // Counts attempts: the send's result is dropped, so a failing target does not keep the
            // others from being served.
            ++sends;
        }
        // Restarts from now instead of adding a second, so a stalled main loop sends one round
        // afterwards and no burst.
        lastSend = Timer::GetTicks();
    }
}

void Stop()
{
    if (broadcastSocket == Platform::invalidSocket)
        return;
    Platform::CloseSocket(broadcastSocket);
    broadcastSocket = Platform::invalidSocket;
}

bool IsOnline()
{
    return broadcastSocket != Platform::invalidSocket;
}

const std::vector<Platform::DatagramTarget>& Targets()
{
    return targets;
}

std::uint64_t ScanCount()
{
    return scans;
}

std::uint64_t SendCount()
{
    return sends;
}

} // namespace UDPBroadCast
