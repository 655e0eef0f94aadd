// log.h - plain log files: LogFile, SynchronizedLogFile, LogStream.
//
// A LogFile writes lines with no levels: an optional time stamp, indentation by tabs, the text.
// It opens lazily, so a log that is never written never appears on disk; the first opening
// truncates ("wb") or appends ("ab"). A log whose opening failed stays silent for the rest of its
// life. After every write the file is either flushed or, with close-after-write, closed (and later
// reopened for appending), so a crash loses at most the write in progress.
// LogFile takes no lock; SynchronizedLogFile carries a mutex for logs shared by threads, and
// LogStream is a locked text buffer handed to an output function.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/general/thread_system.h"
#include "include/string/str_class.h"
#include "include/string/string_buffer.h"
#include "platform/stdio_file.h"

class LogFile {
public:
    /// Where the time stamps take the current time from: seconds since 1970-01-01 00:00 UTC.
    using Clock = std::int64_t (*)();

    /// A closed log of fileName; nothing touches the disk before the first write.
    LogFile(const StringW& fileName, bool overwrite, bool closeAfterWrite);
    virtual ~LogFile(); ///< closes the file
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    /// Writes text as one or more lines; false when the file cannot be opened or a write fails.
    bool Log(const char* text);
    /// The same, with the time stamp first when withTimeStamp is set.
    bool Log(const StringTemplate<char>& text, bool withTimeStamp);
    /// Writes the current local time formatted with timeStampFormat (does not flush or close).
    void timeStamp();
    /// Writes a line break; the next text starts a line (and is indented).
    LogFile& EndLine();

    bool IsOpen() const { return file.IsOpen(); } ///< the file is open right now

    std::uint32_t indentation = 0;                                ///< tabs written at each line start
    StringTemplate<char> timeStampFormat{"[%Y %B %d. %H:%M:%S] "}; ///< strftime format of time stamps
    Clock clock;                                                  ///< time source of time stamps

private:
    bool OpenIfNeeded();                                 ///< false when the log cannot be written
    bool WriteRaw(const char* text, std::size_t length); ///< all bytes or false
    bool Finish(bool ok);                                ///< closes or flushes; ok and that succeeded
    bool LogText(const char* text, bool withTimeStamp);  ///< the shared body of both Log forms

    bool mayOpen = true;            ///< the file may still be opened
    Platform::File file;            ///< the open file, closed with the log
    StringTemplate<char16_t> fileName; ///< path of the log file
    bool atLineStart = false;       ///< the next write begins a line (indentation is written)
    bool overwrite;                 ///< the next opening truncates instead of appending
    bool closeAfterWrite;           ///< close after every write instead of flushing
};

/// A LogFile with the mutex that the threads sharing it lock around their writes.
class SynchronizedLogFile : public LogFile {
public:
    using LogFile::LogFile;
    ~SynchronizedLogFile() override = default;

    void lock() { mutex.lock(); }     ///< waits without time limit
    void unlock() { mutex.unlock(); } ///< releases the lock

private:
    System::Mutex mutex; ///< guards writes by several threads
};

/// A text buffer guarded by a mutex; Flush hands the assembled text to the output function.
class LogStream {
public:
    using Output = void (*)(const StringTemplate<char>& text);

    explicit LogStream(Output output); ///< an empty stream writing to output
    virtual ~LogStream() = default;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    LogStream& operator<<(const char* text);                 ///< appends a zero-terminated text
    LogStream& operator<<(const StringTemplate<char>& text); ///< appends a string
    LogStream& operator<<(char c);                           ///< appends one character
    /// Passes the assembled text to the output (when there is any) and empties the buffer.
    void Flush();

private:
    StringBuffer buffer; ///< the text being assembled
    System::Mutex mutex; ///< guards buffer
    Output output;       ///< receives the text on Flush
};

namespace Logs {
/// The library's own logs, built on first use; nothing in the library writes to them, so their
/// files ("configuration.log", "opengl.log", "net.log") never appear unless someone does.
LogFile& Configuration();
LogFile& OpenGL();
SynchronizedLogFile& Network();
/// The library's log stream: writes ">" followed by the text to standard output.
LogStream& Console();
} // namespace Logs
