// logging.cpp - the record writer, the write lock, the log file and the console thread.
#include "shared/runtimeConfig/logging.h"

#include <cstdio>
#include <string>
#include <vector>

#include "include/except/fatal.h"
#include "include/filesystem/path.h"
#include "include/general/system.h"
#include "include/string/string_buffer.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/os.h"
#include "platform/stdio_file.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Logging {

namespace {

constexpr const char* header =
    "Sig.\tTime\tRound\tPhase\tClientName\tIP\tEntityType\tEntityID\tOwnerID\tLocation\tMessage\n";

// The writer's state: built on first use and never destroyed, so a record written by another
// thread while the process runs its exit handlers still finds it.
struct Writer {
    StringBuffer fileLine;       // the file line under construction; emptied after each record
    StringBuffer consoleLine;    // the console line under construction; emptied after each record
    Platform::File file;         // the open log file (unbuffered: one write per record), or none
    bool headerWritten = false;  // the open file has its header
    std::vector<std::string> early; // file lines kept before Start (invariant 7)
};

Writer& TheWriter()
{
    static Writer* writer = new Writer;
    return *writer;
}

// Holder of the write lock: a kernel thread id, 0 when free (invariant 4).
std::atomic<std::uint32_t> lockHolder{0};
std::atomic<ForwardHook> forwardHook{nullptr};
std::atomic<ConsoleWriter> consoleWriter{nullptr};
// Set once the process-wide console thread is destroyed at exit; records then skip the console.
std::atomic<bool> consoleGone{false};
std::atomic<const ConsoleThread*> processConsole{nullptr};
// Mirrors writer.file.IsOpen() for IsRecorded, which does not take the write lock.
std::atomic<bool> fileOpen{false};
// Between KeepEarlyRecords and Start: file lines are kept for the file Start opens (invariant 7).
std::atomic<bool> keepingEarly{false};
std::atomic<std::size_t> earlyCount{0};

ConsoleThread& Console()
{
    static ConsoleThread console;
    processConsole.store(&console);
    return console;
}

// While a fatal report runs, its handler may log while the thread holding the lock waits for
// the process to end (its own check failed after the report was claimed): give up after this.
constexpr int reportWaitMs = 200;

// The write lock of invariants 3 and 4, held for one scope.
class WriteLock {
public:
    WriteLock() : self(Platform::CurrentThreadId())
    {
        if (lockHolder.load(std::memory_order_relaxed) == self)
            return; // invariant 4: this thread is inside a record already
        int waitedMs = 0;
        for (unsigned spins = 0;; ++spins) {
            std::uint32_t expected = 0;
            if (lockHolder.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                taken = true;
                return;
            }
            if (spins < 64)
                continue;
            if (System::reportingAssertion.load()) {
                if (waitedMs++ >= reportWaitMs)
                    return;
                Platform::SleepMilliseconds(1);
            } else {
                Platform::SleepMilliseconds(0); // another record is being built: yield
            }
        }
    }
    ~WriteLock()
    {
        if (taken)
            lockHolder.store(0, std::memory_order_release);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    bool Taken() const { return taken; }

private:
    std::uint32_t self; // the calling thread
    bool taken = false; // this scope holds the lock
};

// Empties both lines when a record ends, also by an exception, keeping their storage.
struct LineReset {
    Writer& writer;
    ~LineReset()
    {
        writer.fileLine.Clear();
        writer.consoleLine.Clear();
    }
};

// Appends text as one file field: TAB, CR and LF become blanks, so a user name cannot forge
// columns or lines (invariant 1).
void AppendField(StringBuffer& line, const StringTemplate<char>& text)
{
    bool plain = true;
    for (std::uint64_t i = 0; i < text.length && plain; ++i)
        plain = text.data[i] != '\t' && text.data[i] != '\n' && text.data[i] != '\r';
    if (plain) {
        line.Append(text);
        return;
    }
    for (std::uint64_t i = 0; i < text.length; ++i) {
        const char c = text.data[i];
        line << ((c == '\t' || c == '\n' || c == '\r') ? ' ' : c);
    }
}

void WriteToStandardOutput(const char* line)
{
    std::fputs(line, stdout);
}

} // namespace

const char* SeverityName(Severity severity)
{
    switch (severity) {
    case Severity::Common: return "Common";
    case Severity::Debug: return "Debug";
    case Severity::PerformanceMeasurement: return "PerformanceMeasurement";
    case Severity::Uncommon: return "Uncommon";
    case Severity::Important: return "Important";
    case Severity::NonFatalError: return "NonFatalError";
    case Severity::FactionFatal: return "FactionFatal";
    case Severity::ClientFatal: return "ClientFatal";
    case Severity::SystemFatal: return "SystemFatal";
    }
    return "<Invalid Enumeration Value>";
}

void SetForwardHook(ForwardHook hook)
{
    forwardHook.store(hook);
}

void RedirectConsole(ConsoleWriter writer)
{
    consoleWriter.store(writer);
}

StringTemplate<char> TimeStamp(bool fileName)
{
    char buffer[256];
    const std::size_t n = Platform::FormatLocalTime(Platform::CalendarSeconds(),
                                                    fileName ? "%Y %B %d %H%M%S" : "%Y %B %d. %H:%M:%S",
                                                    buffer, sizeof buffer);
    return n ? StringTemplate<char>(buffer, n) : StringTemplate<char>();
}

void Write(const MessageType& type, const StringTemplate<char>& text, const IConnection* connection,
           const IEntity* entity)
{
    const std::int32_t severity = static_cast<std::int32_t>(type.severity);
    const bool testMode = RuntimeConfig::testMode.load(std::memory_order_relaxed);
    if (testMode && severity < static_cast<std::int32_t>(Severity::NonFatalError))
        return; // invariant 5: dropped before the lock
    const bool toFile = !testMode;
    const bool toConsole = testMode || severity >= static_cast<std::int32_t>(Severity::Uncommon);
    const bool keep = toFile && keepingEarly.load(std::memory_order_relaxed) &&
                      earlyCount.load(std::memory_order_relaxed) < earlyRecordLimit;
    if (!toConsole && !keep && !fileOpen.load(std::memory_order_relaxed))
        return; // the record would go nowhere: not built

    WriteLock lock;
    if (!lock.Taken())
        return;
    Writer& writer = TheWriter();
    LineReset reset{writer};
    StringBuffer& file = writer.fileLine;
    StringBuffer& console = writer.consoleLine;

    if (!writer.headerWritten && writer.file.IsOpen()) {
        writer.headerWritten = true;
        if (!testMode)
            file << header;
    }
    const StringTemplate<char> roundText = RuntimeConfig::round.load(std::memory_order_relaxed).ToString();
    console << '[' << roundText << "] ";
    file << SeverityName(type.severity) << '\t' << TimeStamp(false) << '\t' << roundText << '\t'
         << RuntimeConfig::PhaseName(RuntimeConfig::phase.load(std::memory_order_relaxed));

    if (connection) {
        const std::shared_ptr<const IClientRecord> record = connection->GetClientRecord();
        const StringTemplate<char> recordText = record ? record->ToString() : StringTemplate<char>();
        const StringTemplate<char> address = connection->GetAddressText();
        if (record)
            console << recordText << ' ';
        console << address << ": ";
        file << '\t';
        AppendField(file, recordText);
        file << '\t';
        AppendField(file, address);
    } else {
        file << "\t\t";
    }

    if (entity) {
        const StringTemplate<char> typeName = entity->GetTypeName();
        const StringTemplate<char> idText = entity->GetID().ToString();
        const std::shared_ptr<const IFaction> owner = entity->GetOwner();
        const StringTemplate<char> location = entity->GetLocationText();
        console << typeName << ' ' << idText << " (" << location << "): ";
        file << '\t';
        AppendField(file, typeName);
        file << '\t' << idText << '\t';
        AppendField(file, Objects::DescribeFaction(owner.get()));
        file << '\t';
        AppendField(file, location);
    } else {
        file << "\t\t\t\t";
    }

    file << '\t';
    AppendField(file, text);
    file << '\n';
    console << text << '\n';

    if (toFile && writer.file.IsOpen() && file.Count()) {
        std::fwrite(file.pointer(), 1, file.Count(), writer.file.Get()); // the count is not checked
    } else if (keep && keepingEarly.load() && earlyCount.load() < earlyRecordLimit) {
        writer.early.emplace_back(file.pointer(), file.Count());
        earlyCount.store(writer.early.size());
    }
    if (toConsole && !consoleGone.load()) {
        ConsoleThread& thread = Console();
        if (!thread.stop.load()) {
            StringTemplate<char> line = console.ToString();
            thread.queue.Push(line);
        }
    }
}

bool IsRecorded(const MessageType& type)
{
    if (forwardHook.load())
        return true;
    const std::int32_t severity = static_cast<std::int32_t>(type.severity);
    if (RuntimeConfig::testMode.load(std::memory_order_relaxed))
        return severity >= static_cast<std::int32_t>(Severity::NonFatalError);
    return severity >= static_cast<std::int32_t>(Severity::Uncommon) || fileOpen.load(std::memory_order_relaxed) ||
           (keepingEarly.load(std::memory_order_relaxed) && earlyCount.load(std::memory_order_relaxed) < earlyRecordLimit);
}

void KeepEarlyRecords()
{
    WriteLock lock;
    TheWriter().early.clear();
    earlyCount.store(0);
    keepingEarly.store(true);
}

void Log(const MessageType& type, const StringTemplate<char>& text)
{
    if (const ForwardHook hook = forwardHook.load())
        hook(nullptr, type, nullptr, text);
    Write(type, text, nullptr, nullptr);
}

void LogConnection(const MessageType& type, const IConnection* connection, const StringTemplate<char>& text)
{
    if (const ForwardHook hook = forwardHook.load())
        hook(connection, type, nullptr, text);
    Write(type, text, connection, nullptr);
}

void LogEntity(const MessageType& type, const IEntity* entity, const StringTemplate<char>& text)
{
    if (const ForwardHook hook = forwardHook.load())
        hook(nullptr, type, entity, text);
    Write(type, text, nullptr, entity);
}

bool OpenLogFile(const StringTemplate<char16_t>& path)
{
    WriteLock lock; // other threads may be writing records
    Writer& writer = TheWriter();
    // Private to the user (it holds player names and addresses), and not inherited by the
    // programs the server starts. OpenPrivate closes the file held before.
    const bool opened = writer.file.OpenPrivate(path.data, path.length);
    fileOpen.store(writer.file.IsOpen());
    if (!opened)
        return false;
    std::setvbuf(writer.file.Get(), nullptr, _IONBF, 0); // each record is one write call
    writer.headerWritten = false; // invariant 2: the new file gets its own header
    return true;
}

namespace {

/// Creates path anew for writing, as OpenLogFile does, but only where no file is.
bool CreateLogFile(const StringTemplate<char16_t>& path)
{
    WriteLock lock;
    Writer& writer = TheWriter();
    const bool created = writer.file.CreatePrivate(path.data, path.length);
    fileOpen.store(writer.file.IsOpen());
    if (!created)
        return false;
    std::setvbuf(writer.file.Get(), nullptr, _IONBF, 0);
    writer.headerWritten = false;
    return true;
}

void BeginLog(const StringTemplate<char16_t>& path, bool opened);

} // namespace

void Start(const StringTemplate<char16_t>& path)
{
    Console().stop.store(false); // before the first record, so a failure report is queued, not dropped
    BeginLog(path, OpenLogFile(path));
}

StringTemplate<char16_t> StartNew(const StringTemplate<char16_t>& stem, const StringTemplate<char16_t>& extension)
{
    Console().stop.store(false);
    StringTemplate<char16_t> path = stem + extension;
    bool opened = false;
    // Created exclusively, so two programs started in the same second never share a name.
    for (unsigned n = 2; !(opened = CreateLogFile(path)) && n <= maxLogSuffix && FileSystem::Exists(path); ++n)
        path = stem + u"_" + StringTemplate<char16_t>(StringTemplate<char>(n).c_str()) + extension;
    BeginLog(path, opened);
    return path;
}

namespace {

void BeginLog(const StringTemplate<char16_t>& path, bool opened)
{
    ConsoleThread& console = Console();
    if (!opened)
        Log(MessageType{Severity::NonFatalError, 0}, StringTemplate<char>(System::GetLastErrorText()));
    {
        // Invariant 7: the lines of the start-up so far lead the file, once.
        WriteLock lock;
        Writer& writer = TheWriter();
        keepingEarly.store(false);
        if (writer.file.IsOpen() && !writer.early.empty()) {
            if (!writer.headerWritten) {
                writer.headerWritten = true;
                std::fputs(header, writer.file.Get());
            }
            for (const std::string& line : writer.early)
                std::fwrite(line.data(), 1, line.size(), writer.file.Get());
        }
        writer.early.clear();
        writer.early.shrink_to_fit();
        earlyCount.store(0);
    }
    console.Start();
    Log(MessageType{Severity::Uncommon, 0}, (StringTemplate<char>("Logging to '") + StringTemplate<char>(path)) + "'...");
}

} // namespace

void Stop()
{
    keepingEarly.store(false);
    ConsoleThread& console = Console();
    console.stop.store(true);
    console.queue.Discard();
    console.queue.Wake();
    console.awaitCompletion();
    WriteLock lock;
    fileOpen.store(false);
    TheWriter().file.Close();
}

ConsoleThread::~ConsoleThread()
{
    if (processConsole.load() == this)
        consoleGone.store(true);
    stop.store(true);
    queue.Wake();
    terminate();
}

void ConsoleThread::ThreadMain()
{
    while (!stop.load()) {
        if (!queue.WaitForWork())
            return;
        if (stop.load())
            return;
        const ConsoleWriter custom = consoleWriter.load();
        const ConsoleWriter out = custom ? custom : &WriteToStandardOutput;
        queue.Lock();
        for (StringTemplate<char>* line = queue.begin(); line != queue.end(); ++line)
            out(line->c_str());
        queue.Clear();
        queue.Unlock();
        if (!custom)
            std::fflush(stdout);
    }
}

} // namespace Logging

// ---- texts of the log's subjects ----

StringTemplate<char> Logging::EntityName(const IEntity* entity)
{
    if (!entity)
        return StringTemplate<char>("<NULL>");
    return (entity->GetTypeName() + ' ') + entity->GetID().ToString();
}

StringTemplate<char> Objects::DescribeFaction(const Logging::IFaction* faction)
{
    if (!faction)
        return StringTemplate<char>("<NULL>");
    return ((faction->GetID().ToString() + ":'") + faction->GetName()) + "'";
}
