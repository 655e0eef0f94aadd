// scriptedConsole.h - a remote console for tests over the project's own TCP client: it sends
// command lines (channel 0) and completion requests (channel 1), raw payloads and signals, and
// records every package the service sends (channels 1 to 4 as texts, signal 5), in order of
// arrival. Handlers run on the client's reader thread (immediate mode); every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "include/net/channel.h"
#include "include/net/client.h"
#include "include/package/net_string.h"

namespace RemoteControlTest {

using Text = Package::NetString<1024>;

class ScriptedConsole {
public:
    /// One package from the service; a signal has no text.
    struct Package {
        std::uint32_t channel = 0;
        std::string text;
        bool signal = false;
        bool operator==(const Package&) const = default;
    };

    ScriptedConsole()
    {
        Receive(completed);
        Receive(errorText);
        Receive(focusPath);
        Receive(output);
        client.InstallSignal(5, 0);
        client.signalHandler = [this](std::uint32_t channel, TCP::Peer*) { Record({channel, "", true}); };
        client.unhandledPackageHandler = [this](std::uint32_t channel, std::uint32_t size, TCP::Peer*) {
            Record({channel, "<unhandled " + std::to_string(size) + ">"});
        };
        client.deserializationFailedHandler = [this](std::uint32_t channel, TCP::Peer*) {
            Record({channel, "<invalid>"});
        };
    }
    ~ScriptedConsole() { client.Disconnect(); }
    ScriptedConsole(const ScriptedConsole&) = delete;
    ScriptedConsole& operator=(const ScriptedConsole&) = delete;

    /// Connects to "localhost" (::1, then 127.0.0.1) and port; true when connected.
    bool Connect(std::uint16_t port)
    {
        return client.Connect(StringTemplate<char>(("localhost:" + std::to_string(port)).c_str()));
    }
    void Disconnect() { client.Disconnect(); }
    bool IsConnected() const { return client.IsConnected(); }

    bool Command(const std::string& line) { return client.SendObject(0, Checked(line), 0); }
    bool Complete(const std::string& line) { return client.SendObject(1, Checked(line), 0); }
    /// Any payload on any channel, unchecked.
    bool SendRaw(std::uint32_t channel, const std::string& bytes)
    {
        return client.writer.WriteRaw(channel, bytes.data(), bytes.size());
    }
    bool Signal(std::uint32_t channel) { return client.SendSignal(channel); }

    std::vector<Package> Packages() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return packages;
    }
    /// The packages since the last Clear, then forgets them.
    std::vector<Package> Take()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        std::vector<Package> out;
        out.swap(packages);
        return out;
    }
    std::size_t Signals() const
    {
        std::size_t n = 0;
        for (const Package& p : Packages())
            n += p.signal ? 1 : 0;
        return n;
    }
    std::size_t Count() const { return Packages().size(); }
    void Clear() { (void)Take(); }

private:
    static Text Checked(const std::string& line) { return Text(StringTemplate<char>(line.data(), line.size())); }

    template <class C> void Receive(C& receiver)
    {
        const std::uint32_t channel = receiver.channel;
        receiver.handler = [this, channel](Text* text, TCP::Peer*) {
            Record({channel, std::string(text->c_str(), text->Length())});
        };
        client.InstallChannel(receiver);
    }

    void Record(Package p)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        packages.push_back(std::move(p));
    }

    TCP::Channel<Text, 0, 1> completed;
    TCP::Channel<Text, 0, 2> errorText;
    TCP::Channel<Text, 0, 3> focusPath;
    TCP::Channel<Text, 0, 4> output;
    TCP::Client client; ///< after the channels it names, so it goes first
    mutable std::mutex mutex;
    std::vector<Package> packages;
};

inline std::ostream& operator<<(std::ostream& out, const ScriptedConsole::Package& p)
{
    return p.signal ? out << "signal " << p.channel : out << p.channel << ":'" << p.text << "'";
}

} // namespace RemoteControlTest
