// child_watch.cpp - the signal thread and the wait, over console_signal.h and process.h.
#include "platform/child_watch.h"

#include <atomic>
#include <thread>

#include "platform/console_signal.h"

namespace Platform {

struct ChildWatch::State {
    std::atomic<std::int32_t> running{0}; ///< the child that runs, 0 between children
    std::atomic<bool> signalled{false};
};

ChildWatch::ChildWatch() : state(std::make_shared<State>())
{
    std::thread([state = state] {
        for (;;) {
            WaitConsoleSignal();
            state->signalled = true;
            if (const std::int32_t pid = state->running.load())
                RequestChildEnd(pid);
        }
    }).detach();
}

bool ChildWatch::Run(const std::u16string& program, const std::vector<std::u16string>& arguments,
                     const std::u16string& workingFolder, std::int32_t& pid, std::int32_t& status,
                     const std::vector<std::string>& environment)
{
    status = -1;
    if (!SpawnProcess(program, arguments, workingFolder, pid, environment))
        return false;
    state->running = pid;
    // Read after the store, so a signal that came before it is passed on by one side or the other.
    if (state->signalled.load())
        RequestChildEnd(pid);
    while (!WaitForChild(pid, 1000, status)) {
    }
    state->running = 0;
    return true;
}

bool ChildWatch::Signalled() const noexcept
{
    return state->signalled.load();
}

} // namespace Platform

namespace Platform {

std::int32_t ChildWatch::RunningChild() const noexcept
{
    return state->running.load();
}

} // namespace Platform
