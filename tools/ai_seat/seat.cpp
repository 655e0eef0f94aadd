// seat.cpp - the join over the session protocol and the client program's start.
#include "tools/ai_seat/seat.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "include/net/client.h"
#include "include/string/conversion.h"
#include "platform/child_watch.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "tools/ai_seat/kelmiteSeeds.h"
#include "tools/ai_seat/serverWatch.h"

namespace Seat {

namespace {

/// What the join has heard of the server; written by the connection's reader thread.
struct Answers {
    // Guards the plain fields below. Answer::Handle writes them on the reader thread while WaitFor
    // reads them on the joining thread.
    std::mutex mutex;
    bool helloAnswered = false;
    bool helloTaken = false;
    bool factionAnswered = false;
    unsigned result = 0;
    std::uint32_t phase = 0; ///< the game phase of the last faction response
    CryptographicID token;
    // Atomic because the signal handler in JoinOnce sets it without taking the mutex.
    std::atomic<bool> joinComplete{false};
    RoundNumber round;                 ///< of the server's last phase change
    std::uint64_t resolutionPhases = 0; ///< phase changes into a phase that takes no joins
};

/// Decodes one of the two answers the join waits for; every other package is dropped unread.
template <class Message> class Answer : public TCP::RootChannel {
public:
    // The reference and the plain function pointer are kept for the channel's life, so answers
    // must outlive the channel and take can only be a function or a lambda without captures.
    Answer(std::uint32_t number, Answers& answers, void (*take)(Answers&, const Message&)) : answers(answers), take(take)
    {
        channel = number;
    }
    std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, TCP::Peer*) override
    {
        auto message = std::make_shared<Message>();
        return message->Deserialize(stream, size) ? message : nullptr;
    }
    void Handle(std::shared_ptr<SerializableObject> object, TCP::PeerReference) override
    {
        // The lock spans the whole of take, so a waiter that sees factionAnswered also sees the
        // result, phase and token of the same response. take must not lock the mutex again, since
        // std::mutex is not recursive.
        const std::lock_guard<std::mutex> hold(answers.mutex);
        // The cast holds because Deserialize above creates the object as a Message.
        take(answers, static_cast<const Message&>(*object));
    }

private:
    Answers& answers;
    void (*take)(Answers&, const Message&);
};

/// Waits until done holds; false once the connection has ended or end has passed without it.
bool WaitFor(Answers& answers, const TCP::Client& client, const std::chrono::steady_clock::time_point& end,
             bool (*done)(Answers&))
{
    for (;;) {
        // Both ends are sampled before done is asked, so a pass that finds the deadline gone still
        // looks at the answers once more before giving up.
        const bool over = !client.IsConnected() || std::chrono::steady_clock::now() > end;
        {
            // Read after the look at the connection: an answer the reader handled before the
            // connection's end still counts.
            const std::lock_guard<std::mutex> hold(answers.mutex);
            if (done(answers))
                return true;
        }
        if (over)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/// How one attempt at the join ended; busy: the server answered the request with no faction
/// because it was resolving a round, and closed the connection.
enum class Attempt { joined, busy, failed };

/// The pause before a join asks again after a busy answer.
constexpr auto busyPause = std::chrono::milliseconds(200);

/// The server turned a faction or spectator request away for the phase of its game (promise 7).
bool TurnedAwayForThePhase(Answers& answers)
{
    // A refusal with result none in a phase that does take joins is final, so it is not reported
    // here; neither is a connection that ended before any answer came.
    const std::lock_guard<std::mutex> hold(answers.mutex);
    return answers.factionAnswered && answers.result == Protocol::ClientFactionResponse::none &&
        !RuntimeConfig::JoinPhase(static_cast<RuntimeConfig::Phase>(answers.phase));
}

bool ParsePort(const std::string& text, std::uint16_t& port)
{
    // At most five digits keeps strtoul far from overflow; what is still too large, such as 99999,
    // falls to the range check. port is left untouched on every refusal.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value == 0 || value > 65534) // the session service sits one above
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::string FolderOf(const std::string& path)
{
    // "/opt/x/client" gives "/opt/x", "/client" gives "/" and a bare "client" gives ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string Usage()
{
    return "Usage: ai_seat -p <base port> --vantor <client program> [--name <player name>] [--join-seconds <n>]\n"
           "               [--kelmite [--seeds <n>]] [--token-file <path> [--rejoin]]\n"
           "Joins the game server on 127.0.0.1 at <base port> + 1 as a new regular faction, leaves again and\n"
           "starts the client program as that faction's AI player: its parameters are\n"
           "\"udpListen=false serverURL=localhost:<base port>\", the faction's access token goes in its\n"
           "environment only. Runs until the client program ends and exits with its status; SIGTERM,\n"
           "SIGINT and SIGHUP are passed on to it. Until the program has taken the faction over, the join's\n"
           "connection holds it online, so no round is committed while the program starts. A program that\n"
           "ends by itself with 0 while the server still gives the faction back is started again; once the\n"
           "server has ended, the program is asked to end (and killed 8 s later) and the seat ends with 0.\n"
           "  --kelmite      join as a new Kelmite faction instead\n"
           "  --seeds <n>    with --kelmite: spawn n Kelmites (1 to 64) on Clear voxels above solid ground\n"
           "                 of the terrain the join received, request the round and start the client\n"
           "                 program once the server shows them\n"
           "  --token-file <path>  also keep the token in this new file (mode 0600; it must not exist yet)\n"
           "  --rejoin             take the faction of --token-file back instead of joining as a new one\n";
}

bool ParseKelmiteArgument(const std::vector<std::string>& arguments, std::size_t& i, Options& options,
                          std::string& error)
{
    // A --seeds without a value after it answers false, like a foreign argument, so ParseArguments
    // reports it as unknown or incomplete.
    const std::string& a = arguments[i];
    if (a == "--kelmite") {
        options.kelmite = true;
        options.request = Protocol::ClientFactionRequest::kelmite;
        return true;
    }
    if (a != "--seeds" || i + 1 >= arguments.size())
        return false;
    const std::string& t = arguments[++i];
    // The length and digit checks come first, so stoi sees only 0 to 99 and cannot throw. "07"
    // counts as 7, "65" is out of range and "007" is too long.
    if (t.empty() || t.size() > 2 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) == 0 ||
        std::stoi(t) > 64)
        error = "Invalid seed count '" + t + "' (1 to 64)";
    else
        options.seeds = static_cast<unsigned>(std::stoi(t));
    // True even when the value was refused: the argument was recognised, and the caller tells a
    // refusal by the text in error.
    return true;
}

bool ParseArguments(const std::vector<std::string>& arguments, Options& options, std::string& error)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // An option that needs a value but stands last matches no branch below and ends in the
        // final else as incomplete.
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--help" || a == "-h") {
            // Parsing goes on after --help, so a malformed argument behind it is still refused.
            options.help = true;
        } else if ((a == "-p" || a == "--port") && hasValue) {
            if (!ParsePort(arguments[++i], options.basePort)) {
                error = "Invalid base port '" + arguments[i] + "'";
                return false;
            }
        } else if (a == "--vantor" && hasValue) {
            options.vantor = arguments[++i];
        } else if (a == "--name" && hasValue) {
            options.name = arguments[++i];
            if (options.name.empty() || options.name.size() > 32) {
                error = "A player name has 1 to 32 characters";
                return false;
            }
        } else if (a == "--join-seconds" && hasValue) {
            const std::string& t = arguments[++i];
            // Four digits bound the time to 1 to 9999 seconds and keep stoi from throwing.
            if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) == 0) {
                error = "Invalid join time '" + t + "'";
                return false;
            }
            options.joinSeconds = std::stoi(t);
        } else if (ParseKelmiteArgument(arguments, i, options, error)) {
            // Relies on error being empty when ParseArguments is called; a text left in it would
            // turn a good --kelmite or --seeds into a refusal.
            if (!error.empty())
                return false;
        } else if (a == "--token-file" && hasValue) {
            options.tokenFile = arguments[++i];
            if (options.tokenFile.empty()) {
                error = "An empty token file path";
                return false;
            }
        } else if (a == "--rejoin") {
            options.rejoin = true;
        } else {
            error = "Unknown or incomplete argument '" + a + "'";
            return false;
        }
    }
    // Leaves before the checks for required options, so --help works without a port or a program.
    if (options.help)
        return true;
    // Checks between options wait until the loop is over, so "--seeds 3 --kelmite" is as good as
    // the reverse order.
    if (options.seeds > 0 && !options.kelmite) {
        error = "--seeds needs --kelmite";
        return false;
    }
    if (options.basePort == 0 || options.vantor.empty()) {
        error = "Both -p <base port> and --vantor <client program> are needed";
        return false;
    }
    // The client starts in its own folder, so a relative path is taken from the folder it was typed in.
    if (options.vantor.front() != '/') {
        const std::string here = Platform::ToUtf8(Platform::CurrentDirectory(8191));
        // When the current directory cannot be had, the path stays relative as typed.
        if (!here.empty())
            options.vantor = here + "/" + options.vantor;
    }
    if (options.rejoin && options.tokenFile.empty()) {
        error = "--rejoin needs --token-file <path>";
        return false;
    }
    if (options.rejoin && options.seeds > 0) {
        error = "--rejoin takes no --seeds: the faction keeps the units it has";
        return false;
    }
    // Comes after the loop so that it wins over the request --kelmite has set, wherever --rejoin
    // stood on the command line.
    if (options.rejoin)
        options.request = Protocol::ClientFactionRequest::continueToken; // whatever kind was asked for
    return true;
}

/// One connection's join: its answers, its channels and the connection, which goes first.
struct FactionHold::Session {
    Session();
    // The channels and signal handler given to the client refer to the members above it.
    // Disconnecting here, and declaring client last so that it is destroyed first, keeps those
    // members alive while the connection can still use them.
    ~Session() { client.Disconnect(); }
    Answers answers;
    Answer<Protocol::Result> hello;
    Answer<Protocol::ClientFactionResponse> faction;
    Answer<Protocol::PhaseChange> phase;
    KelmiteSeeds seeds;
    TCP::Client client;
};

// The three functions run inside Answer::Handle with the answers' mutex held, so they write the
// fields directly.
FactionHold::Session::Session()
    : hello(Protocol::Send::HelloResult::id, answers,
            [](Answers& a, const Protocol::Result& m) {
                a.helloAnswered = true;
                a.helloTaken = m.success.value;
            }),
      faction(Protocol::Send::FactionResponse::id, answers,
              [](Answers& a, const Protocol::ClientFactionResponse& m) {
                  a.factionAnswered = true;
                  a.result = m.result.value;
                  a.phase = m.game.phase.value;
                  a.token = m.factionToken.value;
              }),
      phase(Protocol::Send::PhaseChange::id, answers, [](Answers& a, const Protocol::PhaseChange& m) {
          // Counted rather than flagged, so that FactionHold::Run can subtract the count at the
          // program's start and learn how many such phases came after it.
          a.round = m.round.value;
          if (!RuntimeConfig::JoinPhase(static_cast<RuntimeConfig::Phase>(m.phase.value)))
              ++a.resolutionPhases;
      })
{
}

namespace {

/// One connection's join: the hello, the survey, the faction request and its answer, the seeds.
Attempt JoinOnce(const Options& options, CryptographicID& token, const std::chrono::steady_clock::time_point& end,
                 std::string& error, std::unique_ptr<FactionHold::Session>& kept)
{
    // Owned here until the join has succeeded: every earlier return destroys the session and so
    // disconnects. It lives on the heap, so the references held by channels and handlers stay
    // valid when ownership moves to the caller.
    auto session = std::make_unique<FactionHold::Session>();
    Answers& answers = session->answers;
    TCP::Client& client = session->client;
    // Channels and handlers are all in place before Connect, so nothing the server sends early
    // meets a client that is not set up.
    client.InstallChannel(session->hello);
    client.InstallChannel(session->faction);
    client.InstallChannel(session->phase);
    for (const Protocol::ChannelEntry& e : Protocol::catalogue)
        if (e.service == Protocol::Service::session && e.direction == Protocol::Direction::toClient && e.IsSignal())
            client.InstallSignal(e.number, 0);
    client.signalHandler = [&answers](std::uint32_t channel, TCP::Peer*) {
        if (channel == Protocol::Signal::joinComplete)
            answers.joinComplete = true;
    };
    client.unhandledPackageHandler = [](std::uint32_t, std::uint32_t, TCP::Peer*) {};
    KelmiteSeeds& seeds = session->seeds;
    if (options.kelmite)
        seeds.Install(client);

    const std::string address = "127.0.0.1:" + std::to_string(options.basePort + 1);
    if (!client.Connect(StringTemplate<char>(address.c_str()))) {
        error = "Unable to connect to the session service at " + address;
        return Attempt::failed;
    }
    // ParseArguments limits the name to 32 characters, the size of this string type. A failed send
    // and a missing answer are reported alike.
    if (!client.SendObject(Protocol::Receive::Hello::id,
                           Package::NetString<32>(StringTemplate<char>(options.name.c_str())), 0) ||
        !WaitFor(answers, client, end, [](Answers& a) { return a.helloAnswered; })) {
        error = "The server did not answer the hello";
        return Attempt::failed;
    }
    if (!answers.helloTaken) {
        error = "The server refused the hello";
        return Attempt::failed;
    }
    if (options.seeds > 0) {
        // Survey asks for a spectator's place first, which the server may refuse for the phase
        // just as it may refuse the faction; that case is worth another attempt, any other failure
        // is not.
        if (!seeds.Survey(client, end, error))
            return TurnedAwayForThePhase(answers) ? Attempt::busy : Attempt::failed;
        const std::lock_guard<std::mutex> hold(answers.mutex);
        // Without this reset the wait for the faction's answer below would end at once on the
        // spectator's result and token.
        answers.factionAnswered = false; // the spectator's answer is not the faction's
    }
    Protocol::ClientFactionRequest request;
    request.request = options.request;
    request.token = token;
    if (!client.SendObject(Protocol::Receive::ClientFaction::id, request, 0) ||
        !WaitFor(answers, client, end, [](Answers& a) { return a.factionAnswered; })) {
        error = "The server did not answer the faction request";
        return Attempt::failed;
    }
    // Must precede the general refusal check: a busy answer also has result none and would
    // otherwise end the join for good.
    if (TurnedAwayForThePhase(answers))
        return Attempt::busy;
    // An all-zero token counts as a refusal too, since the client program could not log in to a
    // faction with it.
    if (answers.result == Protocol::ClientFactionResponse::none || answers.token == CryptographicID{}) {
        error = "The server refused the faction request (result " + std::to_string(answers.result) + ")";
        return Attempt::failed;
    }
    if (!WaitFor(answers, client, end, [](Answers& a) { return a.joinComplete.load(); })) {
        error = "The server did not end the join";
        return Attempt::failed;
    }
    // Seeding comes after the join is complete and shares its deadline, so a slow join leaves less
    // time for the units to appear.
    if (options.seeds > 0 && !seeds.Seed(client, options.seeds, end, error))
        return Attempt::failed;
    // Written on success only, so a busy attempt leaves the caller's token as it was for the next
    // request.
    token = answers.token;
    kept = std::move(session);
    return Attempt::joined;
}

} // namespace

bool Join(const Options& options, CryptographicID& token, std::string& error, std::unique_ptr<FactionHold>* hold)
{
    // One deadline covers all attempts; asking again does not restart the clock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.joinSeconds);
    for (;;) {
        std::unique_ptr<FactionHold::Session> session;
        const Attempt attempt = JoinOnce(options, token, end, error, session);
        // Without hold the session is destroyed at the end of this pass, which closes the
        // connection.
        if (attempt == Attempt::joined && hold)
            *hold = std::make_unique<FactionHold>(std::move(session), options.basePort);
        if (attempt != Attempt::busy)
            return attempt == Attempt::joined; // a session not kept leaves the server here
        // Gives up when the pause itself would outlast the deadline: with 20 s, a busy answer at
        // 19.9 s ends the join, one at 19.7 s is followed by another attempt.
        if (std::chrono::steady_clock::now() + busyPause > end) {
            error = "The server was resolving a round whenever the join asked for its faction";
            return false;
        }
        std::this_thread::sleep_for(busyPause);
    }
}

// Members are initialised in the order of their declaration, and thread is declared last, so Run
// starts with the session, the port and both atomics ready.
FactionHold::FactionHold(std::unique_ptr<Session> held, std::uint16_t port)
    : session(std::move(held)), basePort(port), thread([this] { Run(); })
{
}

FactionHold::~FactionHold()
{
    // The thread must be over before session is destroyed, because Run uses it throughout. The
    // join waits out a probe of the server that is already under way.
    stop = true;
    thread.join();
}

void FactionHold::ProgramStarting()
{
    // Run polls this value; 0 stands for no program started yet.
    startedAt = std::chrono::steady_clock::now().time_since_epoch().count();
}

bool FactionHold::Holding() const
{
    return session->client.IsConnected();
}

void FactionHold::Run()
{
    constexpr auto keepAliveEvery = std::chrono::seconds(2);
    auto lastKeepAlive = std::chrono::steady_clock::now();
    std::uint64_t resolutionsAtStart = 0;
    std::int64_t countedFrom = 0;
    while (!stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t started = startedAt.load();
        // Taking the count as a baseline excludes earlier phases: with 3 at the start and 5 at the
        // hand-over, 2 are reported.
        if (started != countedFrom) { // a program (re)started: count the rounds resolved since
            countedFrom = started;
            const std::lock_guard<std::mutex> hold(session->answers.mutex);
            resolutionsAtStart = session->answers.resolutionPhases;
        }
        if (!session->client.IsConnected())
            break;
        if (now - lastKeepAlive >= keepAliveEvery) {
            lastKeepAlive = now;
            session->client.SendSignal(Protocol::Signal::keepAlive);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Nothing is printed when the seat itself lets go, or when the connection ended before any
    // program was started.
    if (stop.load() || countedFrom == 0)
        return;
    // The server ends the connection when it hands the faction to the program, and when it ends:
    // only while its information service still answers was it the hand-over.
    const auto endedAt = std::chrono::steady_clock::now();
    // Gives a server that is shutting down time to close its information service too, so that the
    // probe does not mistake its end for a hand-over. endedAt is taken before, so the pause is not
    // in the printed time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TCP::Client probe;
    probe.unhandledPackageHandler = [](std::uint32_t, std::uint32_t, TCP::Peer*) {};
    if (!probe.Connect(StringTemplate<char>(("127.0.0.1:" + std::to_string(basePort)).c_str())))
        return;
    probe.Disconnect();
    RoundNumber round;
    std::uint64_t resolved = 0;
    {
        const std::lock_guard<std::mutex> hold(session->answers.mutex);
        round = session->answers.round;
        // The count only grows, so the unsigned difference cannot wrap.
        resolved = session->answers.resolutionPhases - resolutionsAtStart;
    }
    // countedFrom holds raw steady-clock ticks, so it is turned back into a duration and
    // subtracted from the end's time since the same epoch.
    const double seconds =
        std::chrono::duration<double>(endedAt.time_since_epoch() -
                                      std::chrono::steady_clock::duration(countedFrom))
            .count();
    std::printf("ai_seat: the client program took the faction over in round %u,%u, %.1f s after it started%s\n",
                round.round, round.subRound, seconds,
                resolved > 0 ? "; the server resolved a round meanwhile, which turns a login away until it ends, "
                               "and the program asked again"
                             : "");
    std::fflush(stdout);
}

std::vector<std::string> ClientParameters(const Options& options)
{
    // This is the base port itself, not the session port one above it that JoinOnce uses.
    return {"udpListen=false", "serverURL=localhost:" + std::to_string(options.basePort)};
}

int RunClient(const Options& options, const CryptographicID& token, std::string& error,
              std::unique_ptr<FactionHold> hold)
{
    std::vector<std::u16string> argv{Platform::FromUtf8(options.vantor)};
    for (const std::string& p : ClientParameters(options))
        argv.push_back(Platform::FromUtf8(p));
    // Built once and used for every start, so a program started again gets the same token.
    const std::vector<std::string> environment{std::string("aiAccessToken=") +
                                               Bin2Str<sizeof token.bytes>(token.bytes).c_str()};
    // The console signals were blocked before any thread started: the watch takes them and
    // passes each on to the client program that runs.
    Platform::ChildWatch watch;
    ServerWatch server(options.basePort);
    // Promise 9: a program that runs when the server is gone is asked to end, then killed.
    std::atomic<bool> done{false};
    // A thread of its own, because watch.Run below keeps this function busy while a program runs.
    // It uses the locals by reference and must end before they do.
    std::thread ender([&] {
        std::int32_t asked = 0;
        auto askedAt = std::chrono::steady_clock::now();
        bool killed = false;
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!server.Gone())
                continue;
            const std::int32_t pid = watch.RunningChild();
            if (pid == 0)
                continue;
            // A pid not asked before gets its own request and its own full grace time, which
            // covers a program that started just as the server went away.
            if (pid != asked) {
                asked = pid;
                askedAt = std::chrono::steady_clock::now();
                killed = false;
                Platform::RequestChildEnd(pid);
            } else if (!killed && std::chrono::steady_clock::now() - askedAt > endGrace) {
                // The flag limits the kill to one per program while RunningChild still names it.
                killed = true;
                Platform::SendKillSignal(pid);
            }
        }
    });
    struct EndTheEnder {
        std::atomic<bool>& done;
        std::thread& thread;
        // Declared after everything the thread uses, so on every return it stops and joins first.
        // Destroying a std::thread that was not joined would terminate the process.
        ~EndTheEnder()
        {
            done = true;
            thread.join();
        }
    } endTheEnder{done, ender};
    Options rejoin = options;
    rejoin.request = Protocol::ClientFactionRequest::continueToken;
    // The faction already has its units, so a rejoin must neither survey nor spawn again.
    rejoin.seeds = 0;
    for (;;) {
        if (server.Gone()) {
            std::printf("ai_seat: the server has ended; the client program is not started\n");
            std::fflush(stdout);
            return 0;
        }
        const auto started = std::chrono::steady_clock::now();
        if (hold)
            hold->ProgramStarting();
        std::int32_t pid = 0;
        std::int32_t status = -1;
        if (!watch.Run(argv.front(), argv, Platform::FromUtf8(FolderOf(options.vantor)), pid, status, environment)) {
            error = "Unable to start the client program " + options.vantor;
            return 1;
        }
        // Asked before the status is looked at, so a program that was killed because its server
        // ended does not turn the seat's 0 into a failure.
        if (server.Gone())
            return 0; // it ended with its server, or was ended for it
        // After a console signal the program is not started again, even if it ended with 0. A
        // negative status, such as the initial -1, becomes 1.
        if (watch.Signalled() || status != 0)
            return status < 0 ? 1 : status;
        // Promise 7: the client program ended by itself, as an AI client does when it loses its
        // server. The server may have ended the game; only while it plays on does the faction
        // come back, and the program starts again.
        CryptographicID same = token;
        // The reason of a failed rejoin is dropped: the seat then ends normally with 0, and main
        // would print any text left in error.
        std::string why;
        // Ends the old hold's thread and connection before the rejoin opens a new one.
        hold.reset();
        // The join may take up to joinSeconds, so a signal or the server's end in the meantime is
        // checked for again before another start.
        if (!Join(rejoin, same, why, &hold) || watch.Signalled() || server.Gone())
            return 0;
        // Measured from the last start: after a run of 0.3 s the rest of the second is waited out,
        // after a long run this returns at once.
        std::this_thread::sleep_until(started + std::chrono::seconds(1)); // one start a second at most
        std::printf("ai_seat: the client program ended while its server plays on; starting it again\n");
        std::fflush(stdout);
    }
}

} // namespace Seat
