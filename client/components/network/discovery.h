// discovery.h - server discovery: one contact attempt per distinct host and port, each a thread
// with a TCP client of its own on the server's information service, and the server list folded
// from them; the hosts come from serverURL, "hosts.txt" and the LAN announcements.
//
// A contact attempt connects to host:port (retrying every second while nothing answers), takes
// the server's description from channel 0 and pings on channel 1 every 200 ms, and starts over
// when the connection drops (no sooner than a second after it was made). Its flags, description and ping live under a mutex of its own:
// its handlers (on its client's reader thread) and its loop write them, Read copies them whole.
//
// Invariants:
//   1. At most one attempt per (host text, port), compared byte for byte; attempts are never
//      removed before the discovery ends.
//   2. At most attemptLimit attempts in all: serverURL and "hosts.txt" are added at start-up,
//      before any announcement is read, so they come first; every later host is refused, with
//      one Uncommon line per discovery.
//   3. An attempt's thread ends within about one wait slice (25 ms) of stop or of the quit flag;
//      it never waits for a connect: the connect runs on its client's attempt thread.
//   4. The server list holds, in order of first appearance, one entry per server id (all zeros
//      for servers whose messages did not read, which share one entry) with one address per
//      attempt that is connected and informed or unreadable, in attempt order.
//   5. The LAN reader takes only datagrams of exactly 82 bytes that were not cut; the sender's
//      address is its numeric text, "localhost" for 127.0.0.1 and ::1; a datagram of 0 bytes ends
//      the pass.
//   6. Two connects of one attempt start at least a second (retryMs) apart, also when the host
//      accepted and closed at once: a dropped link is contacted again a second after it was made.
// AddServer, the LAN socket and the server list belong to the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "client/components/network/serverAddress.h"
#include "include/general/thread.h"
#include "include/net/channel.h"
#include "include/net/client.h"
#include "platform/datagram.h"
#include "shared/protocol/channels.h"

namespace Network {

/// The version text a compatible server's description carries.
inline constexpr const char* compatibleVersion = "Quorvane v0.3.28.352omts";
/// The LAN announcement's UDP port.
inline constexpr std::uint16_t lanPort = 10246;
/// Bytes of one LAN announcement.
inline constexpr std::size_t announcementBytes = 82;

/// One entry of the server list.
struct ServerInfo {
    /// One address under which the server answered.
    struct Address {
        StringTemplate<char> host;
        std::uint16_t port = 0;
        float ping = 0.0f; ///< seconds of the last measured round trip
    };
    TUniqueID serverID;          ///< all zeros for an unreadable server
    bool compatible = false;
    Protocol::ServerInfo info;   ///< the server's host record and game info
    std::vector<Address> addresses;
};

namespace ServerDiscovery {

/// The contact attempt of one host and port.
class HostContactAttempt : public System::ThreadObject {
public:
    /// What the server list reads of an attempt, copied under its mutex.
    struct State {
        bool connected = false;  ///< the information connection is up
        bool informed = false;   ///< a description arrived on this connection
        bool compatible = false; ///< the last description's version test
        bool unreadable = false; ///< a message did not read (never cleared)
        Protocol::ServerInfo info;
        float ping = 0.0f;       ///< seconds; 0 until the first reply on this connection
    };

    /// An attempt for address that ends when stop or quit is set; its thread starts with Start.
    HostContactAttempt(const ServerAddress& address, const std::atomic<bool>& quit);
    /// Stop, then waits for the thread.
    ~HostContactAttempt() override;

    void ThreadMain() override;
    /// Asks the thread to end and wakes its wait; does not wait for it.
    void Stop();
    /// A consistent copy of the flags, description and ping.
    State Read() const;

    /// The description arrived: byte 79 forced to 0, informed, compatible by the version text.
    void OnServerInfo(const Protocol::ServerInfo& info);
    /// The server echoed a counter value sent by this attempt.
    void OnPingReply(std::uint64_t counter);
    /// A message of the server could not be read.
    void OnUnreadable();

    const ServerAddress address; ///< the host and port contacted

private:
    using InfoChannel = TCP::Channel<Protocol::ServerInfo, 0, Protocol::Information::ServerInfo::id>;
    using PingChannel = TCP::Channel<Package::Native<unsigned long long>, 0, Protocol::Information::Ping::id>;

    bool Ending() const { return stop.load() || quit.load(); }
    /// Waits up to ms, in slices, until woken or ending; true when ending.
    bool WaitFor(std::int64_t ms);
    /// One connect on the client's attempt thread, waited for here; true when connected.
    bool ConnectOnce();
    void OnEvent(std::uint32_t event);

    const std::atomic<bool>& quit;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;           ///< guards state, outcome and woken
    std::condition_variable wake;
    State state;
    std::uint32_t outcome = 0;          ///< the last attempt's event: 1 failed, 2 established
    bool woken = false;
    InfoChannel infoChannel;
    PingChannel pingChannel;
    TCP::Client client;                 ///< last member: its threads end before the rest goes
};

} // namespace ServerDiscovery

/// The contact attempts, the server list and the LAN listening socket of one client.
class Discovery {
public:
    static constexpr std::size_t attemptLimit = 64; ///< invariant 2

    /// Attempts end when quit is set (or when the discovery ends).
    explicit Discovery(const std::atomic<bool>& quit);
    /// Closes the LAN socket, stops every attempt and waits for them.
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    /// Starts an attempt for the address; false when one exists for it or the limit is reached.
    bool AddServer(const ServerAddress& address);
    /// Reads the hosts file at path (none: nothing happens): one address a line, comments and
    /// empty lines skipped; a line that does not parse is logged (NonFatalError) and skipped.
    void LoadHostsFile(const StringTemplate<char16_t>& path);

    /// Opens the LAN listening socket bound to at; on failure logs the reason and leaves it
    /// closed. True when open.
    bool OpenLan(const Platform::DatagramTarget& at);
    /// Reads every waiting announcement (invariant 5).
    void ReadLan();
    /// Closes the LAN socket (nothing when closed).
    void CloseLan();
    bool LanOpen() const { return lanSocket >= 0; }
    /// The port the LAN socket is bound to; 0 when closed.
    std::uint16_t LanPort() const;

    /// Rebuilds the server list from the attempts (invariant 4).
    void RebuildServerList();
    const std::vector<ServerInfo>& ServerList() const { return serverList; }

    /// Asks every attempt to end; does not wait.
    void StopAll();
    std::size_t AttemptCount() const { return attempts.size(); }
    const ServerDiscovery::HostContactAttempt& Attempt(std::size_t i) const { return *attempts[i]; }

    /// The host and port a datagram announces: none unless it has exactly 82 bytes; the host is
    /// the sender's numeric address text ("localhost" for a loopback sender).
    static std::optional<ServerAddress> ReadAnnouncement(const unsigned char* data, std::size_t size, const void* from,
                                                         int fromLength);

private:
    const std::atomic<bool>& quit;
    std::vector<std::shared_ptr<ServerDiscovery::HostContactAttempt>> attempts; ///< in order of creation
    std::vector<ServerInfo> serverList;
    int lanSocket = -1;
    bool limitReported = false;
};

} // namespace Network
