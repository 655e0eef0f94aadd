// compose.h - the client's composition root: the one place that installs this program's seams
// into the libraries it is built from, called first in main.
//
// Installed, in order: the console signals blocked (before any thread starts), the fatal-error
// handler, no log forwarder (the client's log records are only written), the mirror's world and
// its event sink, the networking (Network::RealNet). No thread is started here.
//
// Invariant: after Compose, IsComposed() is true; Compose checks it with a fatal assertion.
#pragma once

namespace Client {

/// Installs the seams (see above). Call once, first in main.
void Compose();

/// Every seam Compose installs is in place.
bool IsComposed();

} // namespace Client
