// remoteControl.cpp - the service's channels, handlers and interpreter hooks.
#include "server/services/remoteControl.h"

#include <algorithm>
#include <exception>

#include "include/container/string_list.h"
#include "include/net/channel.h"
#include "include/net/network.h"
#include "include/net/server.h"
#include "include/string/cli/interpreter.h"
#include "platform/socket_owner.h"
#include "server/sessionState/client.h"
#include "server/settings/startupState.h"
#include "shared/runtimeConfig/logging.h"

namespace RemoteControl {

namespace {

using Logging::Severity;
using Chars = StringTemplate<char>;

/// The receive channels; each is also the sender of its channel number.
struct Channels {
    TCP::Channel<Text, 0, 0> command{[](Text* line, TCP::Peer* peer) { OnCommand(*line, *peer); }};
    TCP::Channel<Text, 0, 1> completion{[](Text* line, TCP::Peer* peer) { OnComplete(*line, *peer); }};
};

Channels& channels()
{
    // Built on first use and kept for the whole run, so the completion object can also send the
    // replies in OnComplete.
    static Channels objects;
    return objects;
}

const TCP::ObjectSender<Text, 2> errorSender;
const TCP::ObjectSender<Text, 3> focusSender;
const TCP::ObjectSender<Text, outputChannel> outputSender;

/// The console whose line runs; null outside OnCommand (promise 2: main thread only).
TCP::Peer* currentConsole = nullptr;

/// Sets currentConsole for one line and clears it on every way out.
class CurrentConsole {
public:
    // The destructor stores null rather than an earlier console, so these scopes must not be
    // nested.
    explicit CurrentConsole(TCP::Peer& peer) { currentConsole = &peer; }
    ~CurrentConsole() { currentConsole = nullptr; }
    CurrentConsole(const CurrentConsole&) = delete;
    CurrentConsole& operator=(const CurrentConsole&) = delete;
};

void Log(Severity severity, std::int32_t kind, const Chars& text)
{
    // The record names neither a connection nor an entity, which lets ForwardLogLine route it to
    // the consoles from severity Uncommon up. Kind 6, used by most callers here, keeps it away
    // from the game clients.
    Logging::Log({severity, kind}, text);
}

Chars PeerText(const TCP::Peer* peer)
{
    return Network::PeerToString(peer, true);
}

/// "set " + before + " " + after for the first '='; the line unchanged without one. Quotes are
/// not looked at: the word cut drops the extra blanks later.
Chars RewriteAssignment(const Chars& line)
{
    // Only the first '=' splits the line: "a=b=c" becomes "set a b=c", and "speed = 5" becomes
    // "set speed   5" with three blanks.
    for (std::uint64_t p = 0; p < line.Length(); ++p)
        if (line[p] == '=')
            return Chars("set ") + line.SubString(0, p) + " " + line.SubString(static_cast<std::int64_t>(p + 1), ~0ull);
    return line;
}

Chars FocusPath()
{
    return CLI::GetInterpreter().GetFocus()->GetPath();
}

/// The error text of a failed or throwing line: to every console through the log, then to
/// the sender on channel 2.
void ReportFailure(const Chars& text, TCP::Peer& peer)
{
    // The sending console can therefore see the text twice, once as a log line on the output
    // channel and once as an error.
    Log(Severity::NonFatalError, 6, text);
    errorSender.Send(peer, ConsoleText(text));
}

} // namespace

Text ConsoleText(const StringTemplate<char>& text)
{
    return Text(Package::sanitise, text);
}

OwnerLookup& ownerLookup()
{
    // Returned by reference so that the lookup can be replaced. An empty result means that no
    // owner was found, which Admit treats as a refusal.
    static OwnerLookup lookup = [](int socket) -> std::optional<std::uint32_t> {
        std::uint32_t owner = 0;
        if (Platform::ConnectingSocketOwner(socket, owner))
            return owner;
        return std::nullopt;
    };
    return lookup;
}

std::function<std::uint32_t()>& ownUser()
{
    static std::function<std::uint32_t()> user = &Platform::CurrentUserId;
    return user;
}

// Tests ownership first and the console count second; the first test that fails logs its reason
// and refuses. Both limits are loaded on each call, so a changed setting applies to the next
// connection and not to consoles already admitted.
bool Admit(int socket, const Chars& peer, std::uint64_t connected)
{
    const Chars refused = Chars("Refused remote console ") + peer + ": ";
    if (limits().ownUserOnly.load()) {
        const std::optional<std::uint32_t> owner = ownerLookup()(socket);
        const std::uint32_t self = ownUser()();
        // An unknown owner is refused just like a wrong one. With the server running as user 1000,
        // a socket of user 1001 and a socket without an owner are both turned away.
        if (!owner || *owner != self) {
            const Chars whose = owner ? Chars("belongs to user ") + Chars(*owner) : Chars("has no owner to be found");
            Log(Severity::NonFatalError, 6,
                refused + "its socket " + whose + ", not to the server's user " + Chars(self) +
                    " (/Server/remoteConsoleOwnUserOnly)");
            return false;
        }
    }
    // A negative limit counts as 0 and admits nobody; without the clamp, -1 would turn into a huge
    // unsigned number and admit everyone. With a limit of 2, a count of 1 is admitted and a count
    // of 2 is refused.
    const auto most = static_cast<std::uint64_t>(std::max(limits().maxConsoles.load(), 0));
    if (connected >= most) {
        Log(Severity::NonFatalError, 6,
            refused + Chars(static_cast<unsigned long long>(connected)) +
                " consoles are connected, the most /Server/remoteConsoleLimit allows");
        return false;
    }
    return true;
}

TCP::Server& server()
{
    static TCP::Server service;
    return service;
}

void Listen()
{
    // Handlers and channels are set up once, however often Start is called, so the channels are
    // not installed a second time.
    static bool listening = false;
    if (listening)
        return;
    TCP::Server& s = server();
    s.deserializationFailedHandler = &OnDeserializationFailed;
    s.eventHandler = &OnEvent;
    s.unhandledPackageHandler = &OnUnhandledPackage;
    s.signalHandler = &OnSignal;
    // The handlers use the interpreter and currentConsole without a lock, so they must run on the
    // main thread and not on delivery.
    s.immediate.store(false);
    // The address is turned into text only for the refusal message; the decision rests on the
    // socket's owner and the count.
    s.admission = [](int socket, const void* address, int length, std::uint64_t connected) {
        return Admit(socket, TCP::AddressToString(address, length, true), connected);
    };
    s.InstallChannel(channels().command);
    s.InstallChannel(channels().completion);
    listening = true;
}

bool Start()
{
    // Must come before StartService, so that admission and handlers are in place when the first
    // console connects.
    Listen();
    // A base port of 5000 gives 5003. The port is known beforehand, so no bound port is asked for
    // below.
    const auto port = static_cast<std::uint16_t>(Server::basePort + 3);
    const int family = Server::remoteControlIPv6 != 0 ? 1 : 0;
    const bool online = server().StartService(port, family, true, nullptr);
    if (online)
        Log(Severity::Uncommon, 6, Chars("Remote control server online on port ") + Chars(static_cast<unsigned int>(port)));
    else
        Log(Severity::NonFatalError, 6,
            Chars("Failed to register remote control server on port ") + Chars(static_cast<unsigned int>(port)));
    // A port that cannot be opened is not fatal here: it is logged, and the caller learns of it
    // from the result.
    return online;
}

void End()
{
    // Channels and handlers stay installed, so a later Start only has to open the port again.
    server().EndService();
}

void OnCommand(const Text& line, TCP::Peer& peer)
{
    CLI::Interpreter& cli = CLI::GetInterpreter();
    // Logged before the line runs, so it shows the focus the line was typed under and precedes its
    // output. It shows the line as received, before any rewriting.
    Log(Severity::Uncommon, 6, cli.GetShortFocusPath() + ">" + line);
    // The hooks stay set after the line has finished; OnOutput and OnFocusChange therefore test
    // currentConsole before sending.
    CLI::OutputHook() = &OnOutput;
    CLI::FocusChangeHook() = &OnFocusChange;
    {
        // The inner block ends this scope before the done signal goes out, so nothing after it is
        // taken for output of this line.
        const CurrentConsole running(peer);
        const Chars statement = RewriteAssignment(line);
        // A command that throws is answered like a failed line: the console waits for signal 5.
        try {
            if (!cli.Execute(statement.c_str()))
                ReportFailure(cli.GetErrorText(), peer);
        } catch (const std::exception& e) {
            ReportFailure(Chars(e.what()), peer);
        } catch (...) {
            ReportFailure(Chars("Unknown exception"), peer);
        }
    }
    // Reached after success, failure and exception alike, and sent after the line's output and
    // error text, so it marks the end of the answer.
    peer.SendSignal(doneSignal);
}

void OnComplete(const Text& line, TCP::Peer& peer)
{
    StringList candidates;
    const Chars completed = CLI::GetInterpreter().Complete(line, candidates);
    const std::uint64_t n = candidates.Count();
    // A single candidate gets no list, since the completed line sent below already shows it.
    if (n > 1) {
        // Seven candidates give five lines, then "(...)" and "--"; exactly five give five lines
        // and "--".
        for (std::uint64_t i = 0; i < n && i < 5; ++i)
            outputSender.Send(peer, ConsoleText(candidates[i]));
        if (n > 5)
            outputSender.Send(peer, Text("(...)"));
        outputSender.Send(peer, Text("--"));
    }
    // An empty completion sends nothing, though a candidate list may already have gone out.
    if (completed.IsNotEmpty())
        channels().completion.Send(peer, ConsoleText(completed));
}

void OnEvent(std::uint32_t event, TCP::Peer* peer)
{
    Log(Severity::Debug, 0, Chars("RemoteControl: ") + PeerText(peer) + ": " + TCP::EventName(event));
    // A new console learns the current focus before it has sent any line. A null peer and the
    // server's own local peer get no greeting.
    if (event == TCP::ConnectionEstablished && peer && peer != &server().localPeer)
        focusSender.Send(*peer, ConsoleText(FocusPath()));
}

void OnSignal(std::uint32_t channel, TCP::Peer* peer)
{
    Log(Severity::Debug, 0, Chars("RemoteControl: ") + PeerText(peer) + ": Signal on channel " + Chars(channel));
}

void OnUnhandledPackage(std::uint32_t channel, std::uint32_t size, TCP::Peer* peer)
{
    Log(Severity::NonFatalError, 6,
        Chars("RemoteControl: ") + PeerText(peer) + ": Package of size " + Chars(size) + " ignored on channel " +
            Chars(channel));
}

void OnDeserializationFailed(std::uint32_t channel, TCP::Peer* peer)
{
    // Only logs: the bad package reaches neither OnCommand nor OnComplete, and this handler sends
    // no reply.
    Log(Severity::NonFatalError, 6,
        Chars("RemoteControl: ") + PeerText(peer) + ": Deserialization failed on channel " + Chars(channel));
}

void OnOutput(const StringTemplate<char>& text)
{
    Log(Severity::Common, 6, text);
    // Output produced while no console's line is running is only logged. Otherwise the direct send
    // goes to the console that gave the line, not to the others.
    if (currentConsole)
        outputSender.Send(*currentConsole, ConsoleText(text));
}

void OnFocusChange()
{
    // Read once, so the log line and the console show the same path.
    const Chars path = FocusPath();
    Log(Severity::Common, 6, Chars("Focus change to '") + path + "'");
    if (currentConsole)
        focusSender.Send(*currentConsole, ConsoleText(path));
}

} // namespace RemoteControl
