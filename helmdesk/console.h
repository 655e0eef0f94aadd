// console.h - the remote console's side of the remote control: what is done with every entered
// line, every text the service sends, every connection event, and the reconnection.
//
// Channels (every text a Package::NetString<1024>): 0 command lines to the service; 1 the input
// line for completion, and back the completed line; 2 the error text of a failed command; 3 the
// service's focus path; 4 output lines; signal 5: the command line has been handled.
// Interactive mode prints every reply above the prompt and reconnects about once a second
// while no connection stands, sending "cd " + the last focus path first on every new
// connection. Batch mode sends its one command as soon as the connection stands, prints each
// reply as a line with a one-character prefix ("=" path, "+" output, "-" error) and is done on
// signal 5 or on the end of the connection.
// Invariants:
//   1. Only valid network texts reach the link: a line that is too long or holds a character
//      outside the alphabet is refused here with a message and never sent.
//   2. At most one reconnect thread exists; once Shutdown has begun none is started.
//   3. A batch line is sent or queued under pendingLock, which the ConnectionEstablished handler
//      also holds while it sends the queue, so a connection completing in between cannot miss it.
//   4. When both are held, the editor's consoleLock is taken before pendingLock.
// Batch outcome: 0 when signal 5 came and no error text did; 1 otherwise (no connection, the
// connection ended first, an error text came, the line was refused, or a close signal came).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helmdesk/editor.h"
#include "helmdesk/screen.h"
#include "include/package/net_string.h"

namespace Helmdesk {

using RemoteText = Package::NetString<1024>;

/// The one connection to the remote control, as the console uses it.
class Link {
public:
    virtual ~Link() = default;
    virtual bool IsOpen() = 0;                                        ///< the socket is open
    virtual bool Send(std::uint32_t channel, const RemoteText& text) = 0; ///< queued for sending
    virtual void ConnectAsync() = 0;                                  ///< one attempt at the service, returns at once
    virtual bool IsAttempting() = 0;                                  ///< an attempt is running
};

/// Something that can be set once and waited for.
class Completion {
public:
    virtual ~Completion() = default;
    virtual void Set() = 0;
};

class Console {
public:
    Console(bool interactive, LineEditor& editor, Screen& screen, Link& link, Completion& batchDone);
    ~Console(); ///< Shutdown

    /// An entered line (or the batch command): "exit" ends, anything else is recorded, then sent,
    /// queued (batch, not connected) or refused.
    void ExecuteLine(const std::string& line);
    /// Sends the input line on channel 1 when connected.
    void RequestCompletion();

    void OnCompletion(const RemoteText& text);   ///< channel 1
    void OnErrorText(const RemoteText& text);    ///< channel 2
    void OnPromptPath(const RemoteText& text);   ///< channel 3
    void OnOutputText(const RemoteText& text);   ///< channel 4
    void OnSignal(std::uint32_t channel);        ///< signal 5
    /// A connection event; address is the peer's address text.
    void OnConnectionEvent(std::uint32_t event, const std::string& address);
    void OnUnhandledPackage(std::uint32_t channel, std::uint32_t size, const std::string& address);
    void OnDeserializationFailed(std::uint32_t channel, const std::string& address);
    /// A close request of the console (0 interrupt, 2 close, 6 shutdown); true when handled.
    bool OnConsoleCtrl(std::uint32_t type);

    /// The start of a connection attempt: the time, for the seconds the established message
    /// tells, and the focus path to restore once it stands. The path is taken before the attempt
    /// runs, because the new connection's own focus path may arrive before its established event.
    void MarkConnectionStart();
    /// Stops and joins the reconnect thread and lets no new one start (invariant 2).
    void Shutdown();

    int BatchExitCode() const; ///< the batch outcome (see above)
    std::atomic<bool> exitRequested{false}; ///< ends the key loop

private:
    struct Reconnector {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
    };
    void Print(const std::string& text); ///< above the prompt (a plain line in batch mode)
    void StartReconnect();
    void StopReconnect(); ///< joins the running reconnect thread unless called on it
    void ReconnectLoop(Reconnector& self);
    void SendPending();

    const bool interactive;
    LineEditor& editor;
    Screen& screen;
    Link& link;
    Completion& batchDone;
    std::mutex pendingLock;                 ///< guards pendingCommands (invariant 3)
    std::vector<std::string> pendingCommands;
    std::mutex reconnectSlot;               ///< guards reconnector and closing
    std::shared_ptr<Reconnector> reconnector;
    bool closing = false;
    std::atomic<std::uint64_t> connectionStart{0};
    std::mutex restoreLock;  ///< guards restorePath
    std::string restorePath; ///< the focus path when the latest attempt started
    std::atomic<bool> signalSeen{false};
    std::atomic<bool> errorSeen{false};
    std::atomic<bool> refused{false};
    std::atomic<bool> interrupted{false};
};

} // namespace Helmdesk
