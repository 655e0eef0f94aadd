// compose.h - the server's composition root: the one place that installs this program's seams
// into the libraries it is built from, called first in main.
//
// Installed, in order: the console signals blocked (before any thread starts), the start-up
// state that lives for the whole run (load path, loop semaphore, random state, the evolver
// instances and their registry), the fatal-error handler, the TCP transport's two exception
// callbacks and the game log's forwarding hook (before the log starts), the server's sight rules,
// its insertion and removal of entities (Rules::ServerWorld), its explosions and sentry
// targets (Rules::ServerCombat), its choices (Rules::ServerChoices) and its round services
// (Game::ServerRoundServices), and the world-event distribution (Game::WorldEventDistributor) in
// place of the shared game code's empty sink; the rule and world values are the settings' bound
// values (settings.h).
//
// The hooks are how the session and the game phases reach services that live elsewhere (the
// automatic snapshot, the AI player process): Compose fills them, tests install recorders, and an
// empty hook does nothing.
//
// Invariant: after Compose, IsComposed() is true; Compose checks it with a fatal assertion.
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

/// Installs the seams (see above). Call once, first in main.
void Compose();

/// Every seam Compose installs is in place.
bool IsComposed();

} // namespace Server
