// serverRules.h - the server's rules of the shared object model in one call: sight, the world's
// insertion and removal steps, combat, choices and job work. The server program and whatever
// plays rounds as the server does (benchmarks) install them alike.
//
// Promise: after InstallServerRules each seam holds the one static server instance of its rules;
// calling it again installs the same instances.
// Main thread, before any round.
#pragma once

namespace Rules {

/// Installs ServerSight, ServerWorld, ServerCombat, ServerChoices and ServerJobs.
void InstallServerRules();

} // namespace Rules
