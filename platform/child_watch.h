// child_watch.h - a program that stands in front of a child program: it runs the child, one at a
// time, and passes each console signal it receives on to the child that runs.
//
// Promises:
//   1. The console signals must be blocked (BlockConsoleSignals) on the main thread before any
//      thread starts. A process makes one ChildWatch: it starts the thread that takes the
//      signals for the rest of the process's life.
//   2. Each console signal is passed on to the running child as a request to end; a signal that
//      came while no child ran ends the next child as soon as it starts. Signalled() stays true.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace Platform {

class ChildWatch {
public:
    ChildWatch();

    /// Starts the program (as SpawnProcess does) and waits until it ends: status is its exit
    /// status as WaitForChild answers it, pid the child's id. False when it could not start.
    bool Run(const std::u16string& program, const std::vector<std::u16string>& arguments,
             const std::u16string& workingFolder, std::int32_t& pid, std::int32_t& status,
             const std::vector<std::string>& environment = {});

    /// True once a console signal has come (promise 2).
    bool Signalled() const noexcept;

    /// The id of the child that runs, 0 between children (another thread may ask).
    std::int32_t RunningChild() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state; ///< shared with the signal thread, which outlives the watch
};

} // namespace Platform
