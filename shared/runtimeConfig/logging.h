// logging.h - the game log: the one diagnostic record of both game programs.
//
// Every record carries a message type (severity and kind), a text and optionally the connection
// and the world entity it concerns. Each record becomes one tab-separated line of a log file
// created anew at every start, after one header line of the eleven column names:
//   Sig.  Time  Round  Phase  ClientName  IP  EntityType  EntityID  OwnerID  Location  Message
// Records of severity Uncommon and above are also echoed as a readable line on standard output
// by a background console thread, so a writer never waits for the console.
//
// The shared code is compiled once for both game programs; what differs is installed at
// start-up. The server installs its forwarding hook (copies to remote consoles and game clients)
// before Start; the client installs none, so Log and LogEntity only write.
//
// States: not started (file part goes nowhere but as invariant 7 keeps it, console lines wait
// in the queue) -> started
// [Start] -> stopped [Stop] (records reach neither file nor console). Start and Stop run on the
// main thread; Write, Log and LogEntity on any thread.
//
// Invariants:
//  1. Every line of the file, the header included, ends with one LF; every record line has
//     exactly eleven fields (ten TABs): TAB, CR and LF inside a field become blanks.
//  2. A new log file gets the header before its first record, once.
//  3. Records are serialised by the write lock: lines never interleave, and file order equals
//     console order. Each record is one write call on the file.
//  4. The write lock records its holder: a record written by the thread that already holds it (a
//     fatal report raised while a record is built) is skipped instead of waiting for itself.
//     While a fatal report runs, a record waits at most 200 ms for the lock and is then skipped
//     (the holder may be a thread parked by its own failed check).
//  5. Normally a record goes to the file, and to the console when its severity is at least
//     Uncommon. In test mode a record below NonFatalError is dropped before the lock, and every
//     other record goes to the console only.
//  6. Lines queued for the console when Stop runs are never printed.
//  7. After KeepEarlyRecords, the file lines of records written while no file is open are kept
//     (the first 1000) and written once, after the header, into the file Start opens; Start and
//     Stop end the keeping.
#pragma once

#include <atomic>
#include <cstdint>

#include "include/container/production_pipe.h"
#include "include/general/thread.h"
#include "include/string/str_class.h"
#include "shared/runtimeConfig/log_subjects.h"

namespace Logging {

/// How serious a record is; the value orders them (unknown values compare by number).
enum class Severity : std::int32_t {
    Common = 0,
    Debug = 1,
    PerformanceMeasurement = 2,
    Uncommon = 3,
    Important = 4,
    NonFatalError = 5,
    FactionFatal = 6,
    ClientFatal = 7,
    SystemFatal = 8,
};

/// A record's type; the log reads only the severity, the forwarding hook also the kind.
struct MessageType {
    Severity severity = Severity::Common; ///< file and console rules
    std::int32_t kind = 0;                ///< 0 to 6; kind 6 is never forwarded to game clients
};

/// The severity's name ("Common" ... "SystemFatal"); "<Invalid Enumeration Value>" otherwise.
const char* SeverityName(Severity severity);

/// The server's copy of a record to its remote consoles and game clients. May be called from any
/// thread that logs.
using ForwardHook = void (*)(const IConnection* connection, const MessageType& type, const IEntity* entity,
                             const StringTemplate<char>& text);
/// Installs the forwarding hook (null removes it); the server does so before Start.
void SetForwardHook(ForwardHook hook);

/// Writes one record (invariants 1 to 5); connection and entity may be null.
void Write(const MessageType& type, const StringTemplate<char>& text, const IConnection* connection,
           const IEntity* entity);
/// The installed hook with type and text, then Write without connection or entity.
void Log(const MessageType& type, const StringTemplate<char>& text);
/// The installed hook with connection, type and text, then Write with the connection.
void LogConnection(const MessageType& type, const IConnection* connection, const StringTemplate<char>& text);
/// The installed hook with type, entity and text, then Write with the entity.
void LogEntity(const MessageType& type, const IEntity* entity, const StringTemplate<char>& text);

/// A record of this type would reach the forwarding hook, the log file or the console: callers
/// that build a costly text for a frequent record ask first. A hint only: a file opened on
/// another thread meanwhile may miss the record.
bool IsRecorded(const MessageType& type);

/// Log with the text makeText() builds, built only when IsRecorded(type): for frequent records
/// whose texts cost more than the question.
template <class MakeText> void LogLazily(const MessageType& type, MakeText&& makeText)
{
    if (IsRecorded(type))
        Log(type, makeText());
}

/// LogEntity with the text makeText() builds, built only when IsRecorded(type).
template <class MakeText> void LogEntityLazily(const MessageType& type, const IEntity* entity, MakeText&& makeText)
{
    if (IsRecorded(type))
        LogEntity(type, entity, makeText());
}

/// The records kept before Start (invariant 7).
inline constexpr std::size_t earlyRecordLimit = 1000;
/// From now until Start, keeps the file lines of records that find no file open (invariant 7);
/// a program calls it first thing.
void KeepEarlyRecords();
/// Opens the log file at path (a failure is logged as NonFatalError/0 with the system's text),
/// starts the console thread and logs "Logging to '<path>'..." (Uncommon/0).
void Start(const StringTemplate<char16_t>& path);
/// The highest suffix StartNew tries.
inline constexpr unsigned maxLogSuffix = 999;
/// Start on stem + extension, or, where a file of that name exists, on the first free name of
/// stem + "_2" + extension up to "_999" (each created only where no file is); the path taken.
StringTemplate<char16_t> StartNew(const StringTemplate<char16_t>& stem, const StringTemplate<char16_t>& extension);
/// Ends the console thread, dropping unprinted lines, and closes the file (invariant 6).
void Stop();
/// Closes an open log file and creates path anew for writing; true when it is open.
bool OpenLogFile(const StringTemplate<char16_t>& path);

/// The local time: record form "2016 June 05. 14:03:09", file-name form "2016 June 05 140309".
StringTemplate<char> TimeStamp(bool fileName);

/// Where console lines go; each is a zero-terminated text ending in LF.
using ConsoleWriter = void (*)(const char* line);
/// Sends console lines to writer instead of standard output (null restores standard output).
void RedirectConsole(ConsoleWriter writer);

/// The background thread that prints finished console lines in order.
class ConsoleThread : public System::ThreadObject {
public:
    ConsoleThread() = default;
    /// Ends the thread before the queue goes away (the thread reads it until it ends).
    ~ConsoleThread() override;

    void ThreadMain() override; ///< prints queued batches until stop is set

    std::atomic<bool> stop{false}; ///< request to end the thread
    /// Finished console lines, each ending in LF; Push adopts the pushed string's text.
    WorkPipe<StringTemplate<char>, Strategy::CommonStrategy<Strategy::AdoptStrategyPlugin>> queue;
};

} // namespace Logging
