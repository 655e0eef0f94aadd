// logProfile.h - the per-user folder of the client: "client/ai" for the AI player and
// "client/player" otherwise, so each keeps its own logs, settings and access tokens.
// Main thread only, during start-up.
#pragma once

namespace Network {

/// Sets the per-user folder for the AI flag and the game phase to Uninitialized.
void SelectLogProfile(bool ai);

} // namespace Network
