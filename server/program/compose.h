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
// The hooks (server/settings/hooks.h) are how the session and the game phases reach services
// that live elsewhere: Compose fills them.
//
// Invariant: after Compose, IsComposed() is true; Compose checks it with a fatal assertion.
#pragma once

#include "server/settings/hooks.h"

namespace Server {

/// Installs the seams (see above). Call once, first in main.
void Compose();

/// Every seam Compose installs is in place.
bool IsComposed();

} // namespace Server
