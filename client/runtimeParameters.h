// runtimeParameters.h - the client's runtime parameters: name=value pairs from the command line
// (and the AI access token from the environment), applied before the game log starts.
//
// Parameters: aiAccessToken (64 hexadecimal digits: the client plays as the AI and logs in with
// the token), udpListen (a boolean word: listen for LAN announcements), serverURL (a server
// address, Network::ServerAddress::Parse).
//
// Invariants:
//   1. The token is never shown: the "Setting" line, every error text and the text of a line
//      that does not tokenize show "<token>" in its place, and it is removed from the
//      environment once read, so no program the client starts inherits it.
//   2. Every fault of a command line is an Except::Program::ParameterFault whose text is one of
//      the five syntax texts or a "While parsing" text; nothing asserts.
//   3. ConfigureClient turns a fault into one report to OnFatalError and answers false: the quit
//      flag is then set and the game log is not started.
// Main thread only, during start-up.
#pragma once

#include <optional>
#include <string>

#include "client/components/network/serverAddress.h"
#include "include/container/tokenizer.h"
#include "include/string/str_class.h"
#include "shared/uniqueID/uniqueID.h"

namespace Client {

/// What the runtime parameters set, once, before the game log starts.
struct RuntimeState {
    bool ai = false;                      ///< plays as the built-in AI (aiAccessToken)
    CryptographicID token;                ///< the AI's access token, all zero without one
    bool udpListen = true;                ///< listens for LAN announcements
    Network::ServerAddress serverAddress; ///< serverURL; an empty host names no server
};

/// The process's runtime state.
RuntimeState& Runtime();

/// The environment variable that carries the AI access token.
inline constexpr const char* tokenVariable = "aiAccessToken";
/// What is shown in place of a token (invariant 1).
inline constexpr const char* tokenMask = "<token>";

/// The tokenizing style of the command line: blank and tab separate and are trimmed; double and
/// single quotes; backslash escapes; "=" a token of its own.
const Tokenizer::Configuration& CommandLineConfiguration();

/// Applies one parameter (invariants 1, 2).
void SetRuntimeParameter(const StringTemplate<char>& name, const StringTemplate<char>& value);

/// Splits the text into name=value pairs and applies each (invariant 2).
void ApplyCommandLine(const StringTemplate<char>& text);

/// The arguments after the program name, each after one blank, widened byte by byte.
StringTemplate<char16_t> BuildCommandLine(int argc, char** argv);

/// The token variable's value, removed from the environment (invariant 1); none when unset.
std::optional<std::string> TakeEnvironmentToken();

/// The environment token (first) and the command line applied, the server named by serverURL
/// contacted, the per-user folder selected, the log folder created and the game log started;
/// false, after one report to OnFatalError, when a parameter was refused (invariant 3).
bool ConfigureClient(const StringTemplate<char16_t>& commandLine, const std::optional<std::string>& environmentToken);

} // namespace Client
