// commandLine.cpp - parsing the console's arguments and checking lines before they are sent.
#include "helmdesk/commandLine.h"

#include <cstdio>

#include "helmdesk/keys.h"
#include "include/package/net_string.h"
#include "include/string/conversion.h"

namespace Helmdesk {

// Turns the console's arguments into a CommandLine and checks what is asked before use.
// ParseCommandLine takes one argument per call and keeps its place in parseState, so the same
// state must be passed in argument order: 0 reads options, 1 takes the next argument as a port, 2
// takes the rest as command words. The other three functions keep no state between calls.
void ParseCommandLine(CommandLine& state, const std::string& argument, const std::function<void(const std::string&)>& print,
                      Screen& screen)
{
    // Whatever follows -p is consumed as the port text, so "-p -c" reports "-c" as unconvertible;
    // parsing then goes back to state 0.
    if (state.parseState == 1) {
        std::uint16_t port = 0;
        if (StringConversion::TryParseUInt16(argument.c_str(), port)) {
            state.basePort = port;
            print("Parameters: Base port redefined as " + std::to_string(port));
        } else {
            print("Parameters: Unable to convert '" + argument + "' to a valid port number");
        }
        state.parseState = 0;
        return;
    }
    if (state.parseState == 2) {
        state.batchCommand += ' ';
        state.batchCommand += argument;
        return;
    }
    if (argument == "--port" || argument == "-p") {
        state.parseState = 1;
    } else if (argument == "--command" || argument == "-c") {
        state.interactive = false;
        state.parseState = 2;
    } else if (argument == "--help" || argument == "-h") {
        screen.Write("usage: " + state.programName + " [-p basePort] [[-c] command(s)]\n"
                     " -p/--port [port]\tUse a non-default base port\n"
                     " -c/--command [cmd]\tExecute command\n"
                     " *\t\tExecute command\n"
                     " [no parameters]\tStart in interactive mode\n");
    } else if (!argument.empty() && argument[0] == '-') {
        screen.WriteError("Unsupported parameter: " + argument);
    } else {
        // An empty argument also lands here and ends interactive mode.
        state.batchCommand += argument;
        state.interactive = false;
        state.parseState = 2;
    }
}

std::optional<std::uint16_t> ServicePort(std::uint16_t basePort)
{
    const unsigned port = static_cast<unsigned>(basePort) + 3u; // in full width: 65533 + 3 reaches no port
    // Base port 65532 is the last that passes, giving 65535; unchecked, 65533 would wrap to 0 in
    // the cast below.
    if (port > 65535u)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::string LineProblem(const std::string& line)
{
    if (line.size() > maxLineLength)
        return "Line too long (" + std::to_string(line.size()) + " characters, at most " + std::to_string(maxLineLength) + ")";
    for (char c : line) {
        if (!Package::IsNetStringCharacter(c)) {
            char hex[8];
            // The cast keeps a negative char from widening, which would print 0xFFFFFFE9 for the
            // byte 0xE9.
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
            return std::string("Invalid character ") + hex + " in line";
        }
    }
    return {};
}

std::string ArgumentToAlphabet(const std::string& argument)
{
    std::string result;
    result.reserve(argument.size());
    for (std::size_t i = 0; i < argument.size(); ++i) {
        // The last byte has no partner to form a pair with, so it is copied as it is.
        if (i + 1 < argument.size()) {
            const std::uint8_t letter = AlphabetLetterOfUtf8(static_cast<std::uint8_t>(argument[i]),
                                                             static_cast<std::uint8_t>(argument[i + 1]));
            if (letter) {
                result += static_cast<char>(letter);
                // Skips the pair's second byte: four bytes holding one such pair give three.
                ++i;
                continue;
            }
        }
        result += argument[i];
    }
    return result;
}

} // namespace Helmdesk
