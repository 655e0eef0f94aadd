// consoleOutput.h - where the interpreter's command output goes while no remote console runs a
// command: the game log, as "Response: '<text>'" at (Uncommon, 6), a kind that the log forwarding
// passes to the remote consoles and never to game clients.
#pragma once

#include "include/string/str_class.h"

namespace CLI {

/// Logs one output text of an interpreter command.
void LogResponse(const StringTemplate<char>& text);

} // namespace CLI
