// console.cpp - lines, replies, connection events and the reconnect thread.
#include "helmdesk/console.h"

#include <chrono>

#include "helmdesk/commandLine.h"
#include "include/net/dispatcher.h"
#include "include/string/str_class.h"
#include "include/timer/timer.h"

namespace Helmdesk {

namespace {
// Carries lines from the editor to the link and replies from the link to the editor or, in batch
// mode, to the screen. ExecuteLine checks a line and sends it; the On... handlers take what comes
// back, and OnConnectionEvent starts or stops the reconnect thread. In batch mode the handlers
// record the outcome in atomic flags, which BatchExitCode reads once batchDone is set.
std::string Text(const RemoteText& text)
{
    return std::string(text.c_str(), text.Length());
}
} // namespace

Console::Console(bool interactive, LineEditor& editor, Screen& screen, Link& link, Completion& batchDone)
    : interactive(interactive), editor(editor), screen(screen), link(link), batchDone(batchDone)
{
    MarkConnectionStart();
}

Console::~Console()
{
    Shutdown();
}

void Console::Print(const std::string& text)
{
    editor.PrintAbovePrompt(text);
}

void Console::MarkConnectionStart()
{
    // The path is read before restoreLock is taken, so the editor's lock and restoreLock are not
    // held together here.
    const std::string path = editor.PromptPath();
    std::lock_guard<std::mutex> hold(restoreLock);
    restorePath = path;
    connectionStart.store(Timer::GetTicks());
}

void Console::ExecuteLine(const std::string& line)
{
    if (line == "exit") {
        exitRequested.store(true);
        if (!interactive)
            batchDone.Set();
        return;
    }
    // Recorded before the check, so a refused line can still be recalled and corrected; "exit"
    // never gets this far.
    editor.RecordInHistory(line);
    const std::string problem = LineProblem(line);
    if (!problem.empty()) {
        if (interactive) {
            Print(problem);
        } else {
            screen.WriteError(problem);
            // The flag is stored before Set, so whoever wakes on batchDone finds it in place.
            refused.store(true);
            batchDone.Set();
        }
        return;
    }
    const RemoteText text{StringTemplate<char>(line.data(), line.size())};
    if (interactive) {
        if (link.IsOpen())
            link.Send(0, text);
        else
            Print("Unable to execute command. Not connected");
        return;
    }
    // Testing the link and queueing form one step; otherwise SendPending could drain the queue
    // between them and leave this line behind.
    std::lock_guard<std::mutex> hold(pendingLock);
    if (link.IsOpen())
        link.Send(0, text);
    else
        pendingCommands.push_back(line);
}

void Console::RequestCompletion()
{
    if (!link.IsOpen())
        return;
    const std::string line = editor.InputLine();
    if (LineProblem(line).empty()) // typed lines always pass; a recalled one might not
        link.Send(1, RemoteText{StringTemplate<char>(line.data(), line.size())});
}

void Console::OnCompletion(const RemoteText& text)
{
    if (interactive)
        editor.SetInputLine(Text(text));
}

void Console::OnErrorText(const RemoteText& text)
{
    if (interactive) {
        Print("ERROR: " + Text(text));
    } else {
        errorSeen.store(true);
        screen.Write("-" + Text(text) + "\n");
    }
}

void Console::OnPromptPath(const RemoteText& text)
{
    if (interactive)
        editor.SetPromptPath(Text(text));
    else
        screen.Write("=" + Text(text) + "\n");
}

void Console::OnOutputText(const RemoteText& text)
{
    if (interactive)
        Print(Text(text));
    else
        screen.Write("+" + Text(text) + "\n");
}

void Console::OnSignal(std::uint32_t channel)
{
    if (channel != 5 || interactive)
        return; // the service ends every command with it; interactive mode does not wait for it
    signalSeen.store(true);
    batchDone.Set();
}

void Console::OnConnectionEvent(std::uint32_t event, const std::string& address)
{
    switch (event) {
    case TCP::ConnectionEstablished:
        if (interactive) {
            Print("Connection established to " + address + " after " +
                  StringTemplate<char>(System::Timer::SecondsSince(connectionStart.load())).c_str());
            std::string path;
            {
                // Only the copy is made under the lock; printing and sending happen after it is
                // released.
                std::lock_guard<std::mutex> hold(restoreLock);
                path = restorePath;
            }
            if (!path.empty()) {
                const std::string restore = "cd " + path;
                // The prefix counts towards the limit: a path of 1021 characters gives 1024 and
                // passes, one of 1022 is reported and not sent.
                const std::string problem = LineProblem(restore);
                if (problem.empty())
                    link.Send(0, RemoteText{StringTemplate<char>(restore.data(), restore.size())});
                else
                    Print("Folder not restored: " + problem);
            }
        }
        // Empties the reconnector slot as well as ending the thread; while the slot is filled,
        // StartReconnect does nothing, so a later loss would not be answered.
        StopReconnect();
        SendPending();
        return;
    case TCP::ConnectionFailed:
    case TCP::ConnectionClosed:
    case TCP::ConnectionLost:
        if (!interactive) {
            batchDone.Set();
            return;
        }
        Print(address + ": " + TCP::EventName(event));
        // Does nothing while a loop is already running, so a failed attempt leaves that loop to
        // try again.
        StartReconnect();
        return;
    default:
        Print(address + ": " + TCP::EventName(event));
        return;
    }
}

void Console::SendPending()
{
    // Held until the queue is cleared, so a line added meanwhile cannot be wiped unsent.
    std::lock_guard<std::mutex> hold(pendingLock);
    for (const std::string& line : pendingCommands)
        link.Send(0, RemoteText{StringTemplate<char>(line.data(), line.size())});
    pendingCommands.clear();
}

void Console::OnUnhandledPackage(std::uint32_t channel, std::uint32_t size, const std::string& address)
{
    Print(address + ": Ignoring package of size " + std::to_string(size) + " on channel " + std::to_string(channel));
}

void Console::OnDeserializationFailed(std::uint32_t channel, const std::string& address)
{
    Print(address + ": Deserialization failed on channel " + std::to_string(channel));
}

bool Console::OnConsoleCtrl(std::uint32_t type)
{
    if (type != 0 && type != 2 && type != 6)
        return false;
    exitRequested.store(true);
    if (!interactive) {
        // Forces exit code 1 even if signal 5 has already come.
        interrupted.store(true);
        batchDone.Set(); // the signal 5 it waits for may never come
    }
    return true;
}

int Console::BatchExitCode() const
{
    return signalSeen.load() && !errorSeen.load() && !refused.load() && !interrupted.load() ? 0 : 1;
}

void Console::StartReconnect()
{
    std::lock_guard<std::mutex> hold(reconnectSlot);
    // closing is read under the lock Shutdown sets it under, so no thread can start after Shutdown
    // has looked for one to join.
    if (closing || reconnector)
        return;
    auto worker = std::make_shared<Reconnector>();
    reconnector = worker;
    // The lambda holds its own reference, so the Reconnector outlives its removal from the slot.
    // The thread member is assigned under reconnectSlot, where StopReconnect reads its id.
    worker->thread = std::thread([this, worker] { ReconnectLoop(*worker); });
}

void Console::StopReconnect()
{
    std::shared_ptr<Reconnector> worker;
    {
        std::lock_guard<std::mutex> hold(reconnectSlot);
        if (!reconnector || reconnector->thread.get_id() == std::this_thread::get_id())
            return; // never join the thread this runs on
        // Moving the worker out lets just one caller join it, and the join below runs without
        // reconnectSlot, so a handler needing that lock cannot block it.
        worker = std::move(reconnector);
    }
    {
        // Setting stop under the worker's mutex keeps the wake-up from falling between the loop's
        // test of stop and its sleep.
        std::lock_guard<std::mutex> hold(worker->mutex);
        worker->stop = true;
    }
    worker->wake.notify_all();
    worker->thread.join();
}

void Console::ReconnectLoop(Reconnector& self)
{
    for (;;) {
        std::unique_lock<std::mutex> hold(self.mutex);
        // True means stop was set; a timeout gives false and goes on to an attempt, so the first
        // one comes about a second after the start.
        if (self.wake.wait_for(hold, std::chrono::milliseconds(1000), [&] { return self.stop; }))
            return;
        hold.unlock();
        if (link.IsOpen())
            return; // the established handler empties the slot
        // While an attempt is running, its start time and saved path are left alone.
        if (!link.IsAttempting()) {
            MarkConnectionStart();
            link.ConnectAsync();
        }
    }
}

void Console::Shutdown()
{
    {
        // closing must be set before the stop: in the other order, a connection lost in between
        // could start a thread that nobody joins.
        std::lock_guard<std::mutex> hold(reconnectSlot);
        closing = true;
    }
    StopReconnect();
}

} // namespace Helmdesk
