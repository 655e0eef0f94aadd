// commandLine.h - the console's command line, one argument at a time, and the checks made on
// what it asks before anything connects.
//
// Arguments (compared exactly): "-p"/"--port" and a port, "-c"/"--command" and the command's
// words, "-h"/"--help", or the command's words themselves. Once the first command word is taken,
// every later argument, options included, is a word of the command.
// Promises:
//   1. A port text that does not convert leaves basePort as it was and prints one line; an
//      unknown option goes to standard error; neither stops the parse.
//   2. "-h" prints the five usage lines and the parse goes on.
//   3. Nothing here connects, ends the process or asserts, whatever the arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "helmdesk/screen.h"

namespace Helmdesk {

/// The longest line the remote control takes.
constexpr std::size_t maxLineLength = 1024;

struct CommandLine {
    std::uint16_t basePort = 10247; ///< the service is at basePort + 3
    bool interactive = true;        ///< false once a command is given
    int parseState = 0;             ///< 0 option or first word, 1 a port, 2 command words
    std::string programName;        ///< argv[0], for the usage line
    std::string batchCommand;       ///< the batch command's words, joined by blanks
};

/// Takes one argument (promises 1 to 3); print is the console's line printer.
void ParseCommandLine(CommandLine& state, const std::string& argument, const std::function<void(const std::string&)>& print,
                      Screen& screen);

/// The service port of a base port; none when basePort + 3 is above 65535.
std::optional<std::uint16_t> ServicePort(std::uint16_t basePort);

/// Why line cannot be sent to the remote control ("Line too long (N characters, at most 1024)",
/// "Invalid character 0xNN in line"); empty when it can.
std::string LineProblem(const std::string& line);

/// An argument as the network alphabet spells it: each two-byte UTF-8 form of one of its seven
/// non-ASCII letters becomes the letter's single byte; every other byte stays as it is.
std::string ArgumentToAlphabet(const std::string& argument);

} // namespace Helmdesk
