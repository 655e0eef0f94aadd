// remoteControlStandIn.cpp - the scripted remote-control service.
#include "tests/support/helmdesk/remoteControlStandIn.h"

#include <chrono>
#include <functional>
#include <thread>

namespace HelmdeskTest {

namespace {
// Plays the service end of a remote console so tests can script what a console gets back. Tests
// fill scripts, answers and focus; OnCommand and OnComplete run on the service's reader threads,
// record each text, look up its answer under mutex and send the packages after releasing it. Greet
// is reached both from the connection event and from OnCommand, and the greeted set lets just the
// first of the two send the focus path. Net and Std convert between std::string and the wire text.
RemoteText Net(const std::string& text)
{
    return RemoteText(Package::sanitise, StringTemplate<char>(text.data(), text.size()));
}
std::string Std(const RemoteText& text)
{
    return std::string(text.c_str(), text.Length());
}
} // namespace

bool WaitUntil(const std::function<bool()>& pred, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The look comes before the deadline check, so pred is tried at least once even with ms 0.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

RemoteControlStandIn::RemoteControlStandIn(int ipVersion) : ipVersion(ipVersion)
{
    commands.handler = [this](RemoteText* line, TCP::Peer* peer) { OnCommand(line, peer); };
    completions.handler = [this](RemoteText* line, TCP::Peer* peer) { OnComplete(line, peer); };
    server.InstallChannel(commands);
    server.InstallChannel(completions);
    server.eventHandler = [this](std::uint32_t event, TCP::Peer* peer) {
        if (peer == &server.localPeer)
            return;
        if (event == TCP::ConnectionEstablished) {
            Greet(peer);
        } else {
            std::lock_guard<std::mutex> hold(mutex);
            // A later connection may get a Peer at the same address; a stale entry would make
            // Greet skip it.
            greeted.erase(peer);
        }
    };
}

void RemoteControlStandIn::Greet(TCP::Peer* peer)
{
    // The reader may hand over a line before the accept thread reports the connection; the
    // focus path goes out first either way.
    std::lock_guard<std::mutex> hold(mutex);
    if (!greeted.insert(peer).second)
        return;
    ++connections;
    // Sent while mutex is held, so a second caller of Greet waits until the focus path is handed
    // over and its own replies follow it.
    peer->SendObject(3, Net(focus), 0);
}

RemoteControlStandIn::~RemoteControlStandIn()
{
    Stop();
}

bool RemoteControlStandIn::Start(std::uint16_t wanted)
{
    return server.StartService(wanted, ipVersion, true, &port);
}

void RemoteControlStandIn::Stop()
{
    // Called before taking mutex, because handlers still running on reader threads need that mutex
    // to finish.
    server.EndService(); // mutes the end events of the connections it closes
    std::lock_guard<std::mutex> hold(mutex);
    greeted.clear();
}

void RemoteControlStandIn::SetFocus(const std::string& path)
{
    std::lock_guard<std::mutex> hold(mutex);
    // Consoles already connected are not told; the new path shows in later greetings.
    focus = path;
}

std::string RemoteControlStandIn::Focus()
{
    std::lock_guard<std::mutex> hold(mutex);
    return focus;
}

void RemoteControlStandIn::Script(const std::string& line, const struct Script& script)
{
    std::lock_guard<std::mutex> hold(mutex);
    scripts[line] = script;
}

void RemoteControlStandIn::Completion(const std::string& line, const std::vector<std::string>& candidates,
                                      const std::string& completed)
{
    std::lock_guard<std::mutex> hold(mutex);
    answers[line] = {candidates, completed};
}

std::vector<RemoteControlStandIn::Received> RemoteControlStandIn::ReceivedSoFar()
{
    std::lock_guard<std::mutex> hold(mutex);
    return received;
}

bool RemoteControlStandIn::WaitForReceived(std::size_t count, int ms)
{
    // Each look takes and releases mutex, so handlers can add records between looks. Lines and
    // completion requests both count.
    return WaitUntil([&] { return ReceivedSoFar().size() >= count; }, ms);
}

bool RemoteControlStandIn::WaitForConnections(std::size_t count, int ms)
{
    return WaitUntil([&] { return Connections() >= count; }, ms);
}

std::size_t RemoteControlStandIn::Connections()
{
    std::lock_guard<std::mutex> hold(mutex);
    return connections;
}

void RemoteControlStandIn::SendToAll(std::uint32_t channel, const std::string& text)
{
    server.SendObject(channel, Net(text), 0);
}

void RemoteControlStandIn::SendRawToAll(std::uint32_t channel, const std::string& bytes)
{
    if (!server.clientMutex.BeginRead())
        return;
    for (const std::shared_ptr<TCP::Peer>& peer : server.clients) {
        if (bytes.empty())
            peer->SendSignal(channel);
        else
            peer->writer.WriteRaw(channel, bytes.data(), bytes.size());
    }
    server.clientMutex.EndRead();
}

void RemoteControlStandIn::OnCommand(RemoteText* text, TCP::Peer* peer)
{
    const std::string line = Std(*text);
    Greet(peer);
    // The member function Script hides the type's name here, hence the struct keyword.
    struct Script script;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Recorded before anything is sent, so a test that has seen a reply also finds its line in
        // the record.
        received.push_back({0, line});
        const auto found = scripts.find(line);
        if (found != scripts.end()) {
            // A script replaces the built-in answers, so a scripted "cd X" moves the focus only if
            // it has a channel 3 reply that is not raw.
            script = found->second;
        } else if (line.rfind("cd ", 0) == 0) {
            script.replies.push_back({3, line.substr(3)});
        } else {
            script.replies.push_back({2, "Unknown command '" + line + "'"});
        }
        // The last matching reply wins, and focus is set before sending: once a console has the
        // new path, Focus() returns it too.
        for (const Reply& r : script.replies)
            if (r.channel == 3 && !r.raw)
                focus = r.text;
    }
    for (const Reply& r : script.replies) {
        if (r.raw && !r.text.empty())
            peer->writer.WriteRaw(r.channel, r.text.data(), r.text.size());
        else if (r.raw)
            peer->SendSignal(r.channel);
        else
            peer->SendObject(r.channel, Net(r.text), 0);
    }
    // Closing takes precedence over signal, which is true by default.
    if (script.closeAfterReplies) {
        peer->Disconnect();
        return;
    }
    if (script.signal)
        peer->SendSignal(5);
}

void RemoteControlStandIn::OnComplete(RemoteText* text, TCP::Peer* peer)
{
    const std::string line = Std(*text);
    Answer answer;
    {
        std::lock_guard<std::mutex> hold(mutex);
        received.push_back({1, line});
        const auto found = answers.find(line);
        if (found != answers.end())
            answer = found->second;
    }
    // A lone candidate is not listed. Seven candidates give five texts, "(...)" and "--"; a
    // request without an answer gets nothing back.
    if (answer.candidates.size() > 1) {
        for (std::size_t i = 0; i < answer.candidates.size() && i < 5; ++i)
            peer->SendObject(4, Net(answer.candidates[i]), 0);
        if (answer.candidates.size() > 5)
            peer->SendObject(4, Net("(...)"), 0);
        peer->SendObject(4, Net("--"), 0);
    }
    if (!answer.completed.empty())
        peer->SendObject(1, Net(answer.completed), 0);
}

} // namespace HelmdeskTest
