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
//      ends with that 0.
#pragma once

#include <cstdint>
#include <string>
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

/// Joins the server with options.request and leaves again; true with token set when the server
/// accepted the request and ended the join, else false with error set (promises 1-3, 7). The
/// request carries token as it is on entry: zero for a new faction, the faction's own to rejoin.
bool Join(const Options& options, CryptographicID& token, std::string& error);

/// The client program's command line parameters (the token is not among them).
std::vector<std::string> ClientParameters(const Options& options);

/// Starts the client program with the token in its environment, passes console signals on,
/// starts it again while the faction can be taken back (promise 7) and answers its last exit
/// status (promise 5); 1 with error set when it could not be started.
int RunClient(const Options& options, const CryptographicID& token, std::string& error);

} // namespace Seat
