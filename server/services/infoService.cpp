// infoService.cpp - the information service and its sender thread.
#include "server/services/infoService.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "include/except/fatal.h"
#include "include/general/system.h"
#include "include/general/thread.h"
#include "include/net/server.h"
#include "server/rules/phase.h"
#include "server/settings/startupState.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"

namespace InformationProvider {

namespace {

using Logging::Severity;

// Written only after the port has opened, and not reset by Stop, so it then still holds the last
// port.
std::uint16_t boundPort = 0;
int pingRegistrations = 0;

/// The sender thread: one server info a second to every peer of the service.
class Updater : public System::ThreadObject {
public:
    void ThreadMain() override
    {
        Protocol::ServerInfo info;
        Protocol::THostBroadcastPacket host;
        // The copy below is byte for byte, so the build must fail if the two records ever differ
        // in size.
        static_assert(sizeof host == sizeof Server::hostRecord, "the same 82 bytes");
        std::memcpy(static_cast<void*>(&host), &Server::hostRecord, sizeof host);
        info.host = host;
        // The wait comes before the send, so the first info goes out about a second after the
        // start. RequestStop ends the loop without another send; a shutdown that begins during the
        // wait is noticed only after one more send.
        while (!System::shuttingDown.load() && !StopWait()) {
            info.game = Game::PublishedGameInfo();
            Protocol::Information::ServerInfo().Send(server(), info);
        }
        server().EndService();
    }
    /// Clears the stop flag before a new thread runs.
    void Arm()
    {
        // A previous Stop leaves the flag true, and a new thread would then leave at its first
        // wait.
        const std::lock_guard<std::mutex> hold(mutex);
        stop = false;
    }
    /// Sets the stop flag and wakes the thread.
    void RequestStop()
    {
        {
            // Changing the flag under the mutex means the thread cannot miss it between testing
            // the flag and going to sleep.
            const std::lock_guard<std::mutex> hold(mutex);
            stop = true;
        }
        wake.notify_all();
    }

private:
    /// Waits one second or until stopped; true when stopped.
    bool StopWait()
    {
        std::unique_lock<std::mutex> hold(mutex);
        // The predicate filters out spurious wake-ups and returns at once if stop is already set.
        // On a timeout the result is the flag's value, normally false.
        return wake.wait_for(hold, std::chrono::milliseconds(1000), [this] { return stop; });
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

Updater& updater()
{
    static Updater thread;
    return thread;
}

void OnPing(Package::Native<unsigned long long>* value, TCP::Peer* peer)
{
    Protocol::Information::Ping().Send(*peer, *value);
}

Protocol::Information::Ping& pingChannel()
{
    static Protocol::Information::Ping channel{Protocol::Information::Ping::PeerHandler(&OnPing)};
    return channel;
}

} // namespace

TCP::Server& server()
{
    static TCP::Server service;
    return service;
}

bool Start(Network::StartFailure onFailure)
{
    TCP::Server& service = server();
    // Counted before the port is opened, so a retry after a failed start does not install the
    // channel again.
    if (pingRegistrations == 0) {
        service.InstallChannel(pingChannel());
        ++pingRegistrations;
    }
    // A second Start while online reports success without arming or starting the sender thread
    // again.
    if (service.IsOnline())
        return true;
    std::uint16_t bound = Server::basePort;
    if (!service.StartService(Server::basePort, 0, false, &bound)) {
        const StringTemplate<char> text =
            StringTemplate<char>("Unable to register information server. Chances are, a server is already running on port ") +
            StringTemplate<char>(static_cast<unsigned>(Server::basePort)) + ".";
        (void)service.TakeError();
        if (onFailure == Network::StartFailure::Fatal)
            QV_FATAL(text.c_str());
        Logging::Log({Severity::NonFatalError, 6}, text);
        return false;
    }
    // With base port 0 the port comes from what StartService wrote to bound, for example 49731; a
    // base port of 5000 is kept as it is.
    boundPort = Server::basePort ? Server::basePort : bound;
    Logging::Log({Severity::Uncommon, 0},
                 StringTemplate<char>("Info server started on port ") + StringTemplate<char>(static_cast<unsigned>(boundPort)));
    updater().Arm();
    updater().Start();
    return true;
}

void Stop()
{
    // The request must come before the wait, or the wait would last until a shutdown ends the
    // thread.
    updater().RequestStop();
    updater().awaitCompletion();
    server().EndService(); // also when the thread never ran
}

bool IsOnline()
{
    return server().IsOnline();
}

std::uint16_t BoundPort()
{
    return boundPort;
}

int PingRegistrations()
{
    return pingRegistrations;
}

} // namespace InformationProvider
