// remoteControlStandIn.h - the service side of the remote control, scripted, on a loopback port
// of the system's choosing, for the console's tests.
//
// It speaks as the server's service does: every text a NetString<1024> as the whole payload;
// the focus path on channel 3 to every console that connects; a command line on channel 0 is
// answered by its script (output lines on 4, focus changes on 3, an error text on 2) and then
// signal 5; a completion request on channel 1 is answered with up to five candidates on 4,
// "(...)" beyond five, "--", then the completed line on 1 when it is not empty.
// Without a script a line "cd X" moves the focus to X (and sends it on 3); any other line fails
// with "Unknown command '<line>'". Every received line and completion request is recorded in
// order. Handlers run on the service's reader threads (immediate mode); every wait is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "include/net/channel.h"
#include "include/net/server.h"
#include "include/package/net_string.h"

namespace HelmdeskTest {

using RemoteText = Package::NetString<1024>;

class RemoteControlStandIn {
public:
    /// One package the service sends in answer.
    struct Reply {
        std::uint32_t channel; ///< 2 error, 3 focus (also moves the focus), 4 output, or any other
        std::string text;
        bool raw = false;      ///< text goes out as the payload's bytes, unchecked
    };
    /// What a command line gets.
    struct Script {
        std::vector<Reply> replies;
        bool signal = true;            ///< end with signal 5
        bool closeAfterReplies = false; ///< end the connection after the replies (no signal)
    };
    /// What the service received: channel 0 lines and channel 1 requests, in order.
    struct Received {
        std::uint32_t channel;
        std::string text;
        bool operator==(const Received&) const = default;
    };

    /// ipVersion 1: listens on ::1; 0: on 127.0.0.1.
    explicit RemoteControlStandIn(int ipVersion = 1);
    ~RemoteControlStandIn();

    /// Listens on port (0: any free port); false when it could not.
    bool Start(std::uint16_t port = 0);
    /// Ends the service and every connection.
    void Stop();
    std::uint16_t Port() const { return port; }
    /// The base port a console needs to reach this service.
    std::uint16_t BasePort() const { return static_cast<std::uint16_t>(port - 3); }

    void SetFocus(const std::string& path);
    std::string Focus();
    void Script(const std::string& line, const struct Script& script);
    void Completion(const std::string& line, const std::vector<std::string>& candidates, const std::string& completed);

    std::vector<Received> ReceivedSoFar();
    /// Waits up to ms for at least count received lines.
    bool WaitForReceived(std::size_t count, int ms = 5000);
    /// Waits up to ms for at least count consoles to have connected since the start.
    bool WaitForConnections(std::size_t count, int ms = 5000);
    std::size_t Connections();

    /// Sends a text on a channel to every connected console.
    void SendToAll(std::uint32_t channel, const std::string& text);
    /// Sends a raw payload (or a signal, when empty) on a channel to every connected console.
    void SendRawToAll(std::uint32_t channel, const std::string& bytes);

private:
    void Greet(TCP::Peer* peer); ///< the focus path to a console, once per connection
    void OnCommand(RemoteText* line, TCP::Peer* peer);
    void OnComplete(RemoteText* line, TCP::Peer* peer);

    const int ipVersion;
    std::uint16_t port = 0;
    TCP::Server server;
    TCP::Channel<RemoteText, 0, 0> commands;
    TCP::Channel<RemoteText, 0, 1> completions;
    std::mutex mutex; ///< guards everything below
    std::string focus;
    std::map<std::string, struct Script> scripts;
    struct Answer {
        std::vector<std::string> candidates;
        std::string completed;
    };
    std::map<std::string, Answer> answers;
    std::vector<Received> received;
    std::size_t connections = 0;
    std::set<TCP::Peer*> greeted; ///< connections that have their focus path
};

/// Polls pred every 2 ms until it holds or ms passed.
bool WaitUntil(const std::function<bool()>& pred, int ms);

} // namespace HelmdeskTest
