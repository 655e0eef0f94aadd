// discovery.cpp - contact attempts, the hosts file, the LAN reader and the server list.
#include "client/components/network/discovery.h"

#include <chrono>
#include <cstring>

#include "include/except/exception.h"
#include "include/net/network.h"
#include "include/string/string_file.h"
#include "include/timer/timer.h"
#include "platform/lan_listen.h"
#include "platform/socket.h"
#include "shared/runtimeConfig/logging.h"

namespace Network {

namespace ServerDiscovery {

namespace {

using Logging::Severity;

constexpr std::int64_t retryMs = 1000;
constexpr std::int64_t pingMs = 200;
/// The longest a wait sleeps before it looks at the quit flag again (invariant 3).
constexpr std::int64_t sliceMs = 25;

} // namespace

// Only sets up the handlers; nothing connects until ThreadMain runs, so each handler is in place
// before the first event can arrive. The handlers capture this, and quit is kept by reference, so
// the flag must outlive the attempt.
HostContactAttempt::HostContactAttempt(const ServerAddress& address, const std::atomic<bool>& quit)
    : address(address), quit(quit)
{
    infoChannel.objectHandler = [this](Protocol::ServerInfo* info) { OnServerInfo(*info); };
    pingChannel.objectHandler = [this](Package::Native<unsigned long long>* value) { OnPingReply(value->value); };
    // Immediate delivery: the handlers run on the client's reader thread, under the mutex.
    client.immediate.store(true);
    client.InstallChannel(infoChannel);
    client.InstallChannel(pingChannel);
    client.eventHandler = [this](std::uint32_t event, TCP::Peer*) { OnEvent(event); };
    client.deserializationFailedHandler = [this](std::uint32_t, TCP::Peer*) { OnUnreadable(); };
}

HostContactAttempt::~HostContactAttempt()
{
    // The order matters: the loop uses the client until its thread has ended, so the client is
    // disconnected only after awaitCompletion returns.
    Stop();
    awaitCompletion();
    client.Disconnect();
}

void HostContactAttempt::Stop()
{
    // Set before woken. If WaitFor clears woken just after this method raised it, its next Ending
    // check still sees stop, so the request is not lost.
    stop.store(true);
    {
        const std::lock_guard<std::mutex> hold(mutex);
        woken = true;
    }
    wake.notify_all();
}

HostContactAttempt::State HostContactAttempt::Read() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return state;
}

void HostContactAttempt::OnServerInfo(const Protocol::ServerInfo& info)
{
    const std::lock_guard<std::mutex> hold(mutex);
    state.info = info;
    // Index 63 is the latest point at which strcmp below can stop, even when the host sent a text
    // without a terminator.
    state.info.host.value.version[79 - 16] = 0;
    state.informed = true;
    state.compatible = std::strcmp(state.info.host.value.version, compatibleVersion) == 0;
}

void HostContactAttempt::OnPingReply(std::uint64_t counter)
{
    // Ticks travel out in the ping and come back here, so no table of sent pings is needed. The
    // time is taken before locking, so waiting for the mutex does not lengthen the measured ping.
    const float seconds = System::Timer::SecondsSince(counter);
    const std::lock_guard<std::mutex> hold(mutex);
    state.ping = seconds;
}

void HostContactAttempt::OnUnreadable()
{
    const std::lock_guard<std::mutex> hold(mutex);
    state.unreadable = true;
}

void HostContactAttempt::OnEvent(std::uint32_t event)
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // Only these two events settle a connect. A close or loss leaves outcome alone, so
        // ConnectOnce does not mistake it for an answer.
        if (event == TCP::ConnectionFailed || event == TCP::ConnectionEstablished)
            outcome = event;
        if (event == TCP::ConnectionClosed || event == TCP::ConnectionLost) {
            // The address leaves the server list at once, not at the loop's next look.
            state.connected = false;
            state.informed = false;
            state.ping = 0.0f;
        }
        woken = true;
    }
    wake.notify_all();
}

// Three things end the wait: the deadline and an event both give false, ending gives true. The
// deadline is fixed once, so slices do not add up: 200 ms is slept as about eight slices of 25 ms.
bool HostContactAttempt::WaitFor(std::int64_t ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> hold(mutex);
    // Forgets earlier events. The failure that made ConnectOnce return has also set woken, and
    // without this reset it would cut the retry pause to nothing.
    woken = false;
    while (!Ending()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        // Setting quit does not notify this condition variable, so the sleep has to be short for
        // the flag to be noticed.
        const auto slice = std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(sliceMs));
        wake.wait_for(hold, slice, [this] { return woken; });
        if (woken && !Ending())
            return false;
    }
    return true;
}

bool HostContactAttempt::ConnectOnce()
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // Must come before ConnectAsync: a result left from the previous connect would end the
        // wait below at once, and a reset made later could erase the new result.
        outcome = 0;
    }
    client.ConnectAsync(address.host + ":" + StringTemplate<char>(static_cast<unsigned>(address.port)));
    std::unique_lock<std::mutex> hold(mutex);
    while (outcome == 0 && !Ending())
        wake.wait_for(hold, std::chrono::milliseconds(sliceMs));
    return outcome == TCP::ConnectionEstablished && !Ending();
}

void HostContactAttempt::ThreadMain()
{
    while (!Ending()) {
        {
            // Cleared before connecting, not after, because a description may arrive on the reader
            // thread before this thread resumes, and a later reset would discard it.
            const std::lock_guard<std::mutex> hold(mutex);
            state.connected = false;
            state.informed = false;
            state.ping = 0.0f;
        }
        bool connected = false;
        while (!Ending() && !(connected = ConnectOnce()))
            if (WaitFor(retryMs))
                break;
        if (!connected)
            break;
        const auto connectedAt = std::chrono::steady_clock::now();
        {
            const std::lock_guard<std::mutex> hold(mutex);
            // Asks the client instead of storing true, since the link may already have dropped
            // between the established event and this point.
            state.connected = client.IsConnected();
        }
        while (!Ending() && client.IsConnected()) {
            client.SendObject(Protocol::Information::Ping::id,
                              Package::Native<unsigned long long>(static_cast<unsigned long long>(Timer::GetTicks())), 0);
            // The result can be ignored because the loop condition tests Ending again. A close
            // event wakes this wait early.
            WaitFor(pingMs);
        }
        // A host that accepts and closes at once is contacted again no sooner than a refusing
        // one (invariant 6); the wait is not cut short by the connection's own events.
        const auto again = connectedAt + std::chrono::milliseconds(retryMs);
        // Waits out what is left of the second: a link lost after 300 ms waits about 700 ms more,
        // one that lasted longer not at all. Events can end WaitFor early, so the remainder is
        // computed again each round. The added 1 makes up for the cast rounding down, which would
        // otherwise turn the last fraction of a millisecond into waits of 0.
        for (auto now = std::chrono::steady_clock::now(); !Ending() && now < again; now = std::chrono::steady_clock::now())
            if (WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(again - now).count() + 1))
                break;
    }
}

} // namespace ServerDiscovery

namespace {

using Logging::Severity;

} // namespace

Discovery::Discovery(const std::atomic<bool>& quit) : quit(quit) {}

Discovery::~Discovery()
{
    // StopAll signals every attempt before clear destroys the first, so the threads wind down side
    // by side and the total wait is not the sum of up to 64 separate ones.
    CloseLan();
    StopAll();
    attempts.clear();
}

bool Discovery::AddServer(const ServerAddress& address)
{
    // Tested before the limit, so an address already known is refused quietly even when the list
    // is full. One server reached under two host texts gets two attempts, which RebuildServerList
    // joins by server id.
    for (const auto& attempt : attempts)
        if (attempt->address.port == address.port && attempt->address.host == address.host)
            return false;
    if (attempts.size() >= attemptLimit) {
        if (!limitReported) {
            limitReported = true;
            Logging::Log({Severity::Uncommon, 2},
                         StringTemplate<char>("Contacting at most ") + StringTemplate<char>(static_cast<unsigned>(attemptLimit)) +
                             " servers; ignoring " + address.ToString() + " and every further server");
        }
        return false;
    }
    auto attempt = std::make_shared<ServerDiscovery::HostContactAttempt>(address, quit);
    attempts.push_back(attempt);
    attempt->Start();
    return true;
}

void Discovery::LoadHostsFile(const StringTemplate<char16_t>& path)
{
    StringFile file(StringFile::stripLineComments | StringFile::stripMarkerComments | StringFile::stripBlockComments);
    if (!file.Open(path))
        return;
    StringTemplate<char> line;
    // Two levels of handling: the inner one gives up a single line and reads on, the outer one
    // ends the reading. Addresses added before that keep their attempts.
    try {
        while (file.ReadLine(line)) {
            const StringTemplate<char> text = line.Trimmed();
            if (text.IsEmpty())
                continue;
            try {
                AddServer(ServerAddress::Parse(text));
            } catch (const Except::Exception& e) {
                Logging::Log({Severity::NonFatalError, 2}, StringTemplate<char>("hosts.txt line ") +
                                                               StringTemplate<char>(file.lineNumber) + ": " +
                                                               (e.Message() ? e.Message() : ""));
            }
        }
    } catch (const Except::Exception& e) {
        Logging::Log({Severity::NonFatalError, 2},
                     StringTemplate<char>("Unable to read hosts.txt: ") + (e.Message() ? e.Message() : ""));
    }
}

bool Discovery::OpenLan(const Platform::DatagramTarget& at)
{
    // Releases a socket from an earlier call first, so it is not leaked and does not hold the
    // port. It also leaves lanSocket at -1 for the failure returns below.
    CloseLan();
    const char* failure =
        "Unable to initiate UDP listening for servers on the local area network (maybe another instance of Quorvane "
        "is running already?). Listening will be disabled.";
    const int s = Platform::CreateDatagramSocket();
    if (s == Platform::invalidSocket) {
        Logging::Log({Severity::NonFatalError, 2}, failure);
        return false;
    }
    if (!Platform::BindDatagramSocketTo(s, at) || !Platform::SetSocketNonBlocking(s)) {
        Logging::Log({Severity::NonFatalError, 2}, failure);
        Platform::CloseSocket(s);
        return false;
    }
    // Stored only once bound and non-blocking, because ReadLan loops until nothing is waiting and
    // would stall the main thread on a blocking socket.
    lanSocket = s;
    return true;
}

void Discovery::CloseLan()
{
    if (lanSocket >= 0)
        Platform::CloseSocket(lanSocket);
    lanSocket = -1;
}

std::uint16_t Discovery::LanPort() const
{
    return lanSocket >= 0 ? Platform::DatagramSocketPort(lanSocket) : 0;
}

std::optional<ServerAddress> Discovery::ReadAnnouncement(const unsigned char* data, std::size_t size, const void* from,
                                                         int fromLength)
{
    // This check also covers the reads of bytes 80 and 81 below.
    if (size != announcementBytes)
        return std::nullopt;
    const StringTemplate<char> host = TCP::AddressToString(from, fromLength, false);
    // The port is stored low byte first: bytes 57 and 48 give 57 + 48 * 256 = 12345. The host
    // comes from the sender's address, not from the datagram's content.
    const std::uint16_t port = static_cast<std::uint16_t>(data[80] | (data[81] << 8));
    return ServerAddress{host, port};
}

void Discovery::ReadLan()
{
    // Sized to exactly one announcement, so a longer datagram arrives marked as truncated and is
    // skipped, while a shorter one is turned down by ReadAnnouncement. Neither ends the pass.
    unsigned char buffer[announcementBytes];
    while (lanSocket >= 0) {
        const Platform::ReceivedDatagram got = Platform::ReceiveDatagramNow(lanSocket, buffer, sizeof buffer);
        if (got.status != Platform::ReceivedDatagram::datagram || got.size == 0)
            return;
        if (got.truncated)
            continue;
        if (const std::optional<ServerAddress> announced = ReadAnnouncement(buffer, got.size, got.from, got.fromLength))
            AddServer(*announced);
    }
}

void Discovery::RebuildServerList()
{
    // The list is built afresh, so references and pointers into ServerList do not survive a
    // rebuild.
    serverList.clear();
    for (const auto& attempt : attempts) {
        // Works on one copy, so the tests and the values stored below belong to the same moment
        // while the attempt's threads go on writing.
        const ServerDiscovery::HostContactAttempt::State s = attempt->Read();
        if (!s.connected || !(s.informed || s.unreadable))
            continue;
        const TUniqueID id = s.unreadable ? TUniqueID{} : s.info.host.value.serverID;
        ServerInfo* entry = nullptr;
        for (ServerInfo& e : serverList)
            if (e.serverID == id)
                entry = &e;
        if (!entry) {
            serverList.push_back({});
            // Taken again after push_back, which may move the entries. The first attempt with an
            // id supplies the description and version test; later ones only add their address, so
            // two attempts reaching one server give one entry with two addresses.
            entry = &serverList.back();
            entry->info = s.info;
            entry->serverID = id;
            entry->compatible = s.compatible && !s.unreadable;
        }
        entry->addresses.push_back({attempt->address.host, attempt->address.port, s.ping});
    }
}

void Discovery::StopAll()
{
    for (const auto& attempt : attempts)
        attempt->Stop();
}

} // namespace Network
