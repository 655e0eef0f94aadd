// fatal.h - the client's quit flag and its fatal-error handler.
//
// Invariants:
//   1. The quit flag goes from false to true once and stays set; the main loop ends at the end
//      of the pass in which it was set. Set by OnFatalError, the console signals, the networking
//      (an AI client that lost its server) and the shutdown.
//   2. OnFatalError appends one time-stamped entry to "fatal.log" in the per-user folder, sets
//      the quit flag, writes the report to the game log (SystemFatal) and shows it on standard
//      error under "<program>: error". The caller decides what follows.
#pragma once

#include <atomic>

#include "include/except/fatal.h"

namespace Client {

/// The quit flag (invariant 1); any thread may set it.
std::atomic<bool>& QuitFlag();

/// The fatal-error handler (invariant 2).
void OnFatalError(const Except::TFatalReport& report);

} // namespace Client
