// hooks.h - the services the session, the settings and the game phases call without knowing
// them (the automatic snapshot, the AI player process): the composition root (compose.h) fills
// them, tests install recorders, and an empty hook does nothing.
//
// They live on this floor so that every floor above can call them while the services themselves
// stay above the floors that call them.
// Main thread only.
#pragma once

#include <functional>

#include "shared/uniqueID/uniqueID.h"

namespace Server {

/// Services the session and the phase changes call without knowing them.
struct Hooks {
    /// The automatic snapshot, labelled with the current round (FileIO::AutoSave).
    std::function<void()> autoSave;
    /// Starts the AI player process with the Nexus faction's access token.
    std::function<void(const CryptographicID& token)> startAI;
    /// Stops the AI player process.
    std::function<void()> stopAI;
};

/// The process's hooks (built on first use).
Hooks& hooks();

} // namespace Server
