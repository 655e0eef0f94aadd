// seat.h - seats an AI player in a running game: joins a loopback server as a new faction with the
// session protocol, then starts the client program as that faction's AI and stands in for it.
//
// Promises:
//   1. The access token the join returns is held in memory only: it reaches the client program in
//      its environment ("aiAccessToken"), never on a command line, in a line this tool prints or in
//      an error text.
//   2. Only loopback is contacted: the server is always 127.0.0.1 at the given base port + 1.
//   3. Every wait is bounded: a join that gets no answer in time, or whose connection ends, fails
//      with a message.
//   4. With a token file (tokenFile.h) the token is also kept there, in a file of the owner's
//      alone, and "--rejoin" reads it back instead of making a new faction.
//   5. The tool's exit status is the client program's; a console signal (SIGTERM, SIGINT, SIGHUP)
//      is passed on to it as SIGTERM.
//   6. With --kelmite the join asks for a new Kelmite faction; with --seeds n it first watches
//      the world as a spectator, and after the join spawns n units and waits for the server to
//      show them before the client program starts (kelmiteSeeds.h).
//   7. The server takes faction requests only between rounds (RuntimeConfig::JoinPhase): a
//      request it turns away while it resolves a round is asked again on a new connection, every
//      200 ms until the join's time is up. The client program's own login meets the same rule
//      and an AI client quits when it is turned away, as it quits when the server ends the game,
//      with 0 either way. So when the program ends by itself with 0 the seat takes the faction
//      back (a join with the token, request 0xFFFFFFFF): granted, the program starts again with
//      the same parameters and environment, at most once a second, as the server's watchdog
//      starts its own AI player again; otherwise (no server, or the faction is gone) the seat
//      ends with that 0. An AI client that the server turns away while it resolves a round asks
//      again itself, so this is for a program that ended for another reason.
//   8. The join's connection stays open, holding the faction online, until the client program
//      logs in with the token and the server hands the faction over to it (FactionHold): a round
//      waits for every player online, so none is committed while the program is still starting,
//      and the seat prints one line when and in which round its program took over. A seat that
//      seeds Kelmites requests a round, so it joins before any other seat holds its faction.
//   9. The seat ends with its server (ServerWatch): once the server is gone no client program
//      starts, one that runs is asked to end and killed after endGrace, and the seat ends with
//      0; so within some 12 s of the server's end, also while the program is still starting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/uniqueID/uniqueID.h"

namespace Seat {

struct Options {
    std::uint16_t basePort = 0;   ///< the server's base port; the session service is one above
    std::string vantor;           ///< the client program's path
    std::string name = "seat";    ///< the player name of the join (the client program names itself)
    unsigned request = 8;         ///< the faction request: 8 regular
    int joinSeconds = 20;         ///< how long the join may take
    bool help = false;
    bool kelmite = false;         ///< --kelmite: join as a new Kelmite faction (request 16)
    unsigned seeds = 0;           ///< --seeds: Kelmites spawned and seen before the client starts
    std::string tokenFile;        ///< where the token is kept for a later rejoin (tokenFile.h); empty: nowhere
    bool rejoin = false;          ///< take the faction of the token file back (request 0xFFFFFFFF)
};

/// Takes --kelmite and --seeds <n> at arguments[i] (moving i past a value); false when the
/// argument is neither, or error is set when its value is refused.
bool ParseKelmiteArgument(const std::vector<std::string>& arguments, std::size_t& i, Options& options,
                          std::string& error);

/// Reads the command line; false with error set when it is refused.
bool ParseArguments(const std::vector<std::string>& arguments, Options& options, std::string& error);

/// The text of "--help".
std::string Usage();

/// The join's connection after the join (promise 8): keeps the faction online with keep-alives
/// until the server ends the connection, and prints the line of the hand-over.
class FactionHold {
public:
    struct Session;
    explicit FactionHold(std::unique_ptr<Session> session, std::uint16_t basePort);
    ~FactionHold();
    FactionHold(const FactionHold&) = delete;
    FactionHold& operator=(const FactionHold&) = delete;
    /// The client program starts now: the hand-over's line counts from here.
    void ProgramStarting();
    /// The connection still holds the faction.
    bool Holding() const;

private:
    void Run();

    std::unique_ptr<Session> session;
    std::uint16_t basePort;
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> startedAt{0}; ///< steady-clock ticks of the program's start
    std::thread thread;
};

/// Joins the server with options.request and leaves again; true with token set when the server
/// accepted the request and ended the join, else false with error set (promises 1-3, 7). The
/// request carries token as it is on entry: zero for a new faction, the faction's own to rejoin.
/// With hold, the connection is not left but kept in *hold (promise 8).
bool Join(const Options& options, CryptographicID& token, std::string& error,
          std::unique_ptr<FactionHold>* hold = nullptr);

/// The client program's command line parameters (the token is not among them).
std::vector<std::string> ClientParameters(const Options& options);

/// The time a client program has to end after the seat asked it to, before it is killed.
inline constexpr auto endGrace = std::chrono::seconds(8);

/// Starts the client program with the token in its environment, passes console signals on,
/// starts it again while the faction can be taken back (promise 7), ends it with its server
/// (promise 9) and answers its last exit status (promise 5); 1 with error set when it could not
/// be started. hold (may be empty) is the first join's connection (promise 8).
int RunClient(const Options& options, const CryptographicID& token, std::string& error,
              std::unique_ptr<FactionHold> hold = nullptr);

} // namespace Seat
