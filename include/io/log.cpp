// log.cpp - lazy opening, indentation, time stamps and finishing of log files; the log stream.
#include "include/io/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "include/except/assert.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/stdio_file.h"

// Writes log text to files that are opened by the first write, and gathers stream output until it
// is flushed. Log goes through LogText, which opens the file, adds indentation and an optional
// time stamp and ends in Finish, where the file is flushed or closed and the result settled.
// atLineStart carries over between calls and decides whether the next text is indented. LogStream
// guards its buffer with a mutex and hands the text to an output function in Flush; the functions
// in Logs create their instances on first use.
LogFile::LogFile(const StringW& fileName, bool overwrite, bool closeAfterWrite)
    : clock(&Platform::CalendarSeconds), fileName(fileName), overwrite(overwrite), closeAfterWrite(closeAfterWrite)
{
}

LogFile::~LogFile() = default; // the file closes itself

bool LogFile::OpenIfNeeded()
{
    if (file.IsOpen())
        return true;
    if (!mayOpen)
        return false;
    mayOpen = false; // a failed opening is not tried again
    return file.Open(fileName.data, fileName.length, overwrite ? "wb" : "ab");
}

bool LogFile::WriteRaw(const char* text, std::size_t length)
{
    // Needs an open file unless length is 0, which succeeds without touching it.
    return length == 0 || std::fwrite(text, 1, length, file.Get()) == length;
}

bool LogFile::Finish(bool ok)
{
    if (!file.IsOpen())
        return false;
    if (closeAfterWrite) {
        // A buffered byte that cannot reach the disk is a failed write too.
        if (!file.Close())
            ok = false;
        // Lets the next write open the file again; without it OpenIfNeeded would refuse after the
        // first close.
        mayOpen = true;
        overwrite = false; // reopened later for appending
    } else if (std::fflush(file.Get()) != 0) {
        ok = false;
    }
    return ok;
}

bool LogFile::LogText(const char* text, bool withTimeStamp)
{
    if (!OpenIfNeeded())
        return false;
    if (!text)
        text = "";
    // One pass per line. Starting at a line start, "a\nb" has both lines indented and a break
    // added after b, while "a\n" ends with its own break and gains no empty line.
    for (;;) {
        if (atLineStart) {
            for (std::uint32_t i = 0; i < indentation; ++i)
                if (!WriteRaw("\t", 1))
                    return Finish(false);
            atLineStart = false;
        }
        if (withTimeStamp) {
            timeStamp();
            withTimeStamp = false; // only the first line of the text gets one
        }
        const char* lineBreak = std::strchr(text, '\n');
        if (!lineBreak) {
            // The break added here does not make the next text indented; only one in the text does.
            const bool ok = WriteRaw(text, std::strlen(text)) && WriteRaw("\n", 1);
            return Finish(ok);
        }
        if (!WriteRaw(text, static_cast<std::size_t>(lineBreak - text) + 1))
            return Finish(false);
        atLineStart = true;
        if (lineBreak[1] == 0)
            return Finish(true);
        text = lineBreak + 1;
    }
}

bool LogFile::Log(const char* text)
{
    return LogText(text, false);
}

bool LogFile::Log(const StringTemplate<char>& text, bool withTimeStamp)
{
    return LogText(text.c_str(), withTimeStamp);
}

void LogFile::timeStamp()
{
    if (!OpenIfNeeded())
        return;
    char output[256];
    const std::size_t len = Platform::FormatLocalTime(clock ? clock() : Platform::CalendarSeconds(),
                                                      timeStampFormat.c_str(), output, sizeof output);
    std::FILE* f = file.Get();
    QV_ASSERT(fwrite(output,1,len,f)==len);
}

LogFile& LogFile::EndLine()
{
    if (!OpenIfNeeded())
        return *this;
    const bool ok = WriteRaw("\n", 1);
    Finish(ok);
    // Unlike the break that LogText adds, this one makes the next text indented.
    atLineStart = true;
    return *this;
}

LogStream::LogStream(Output output) : output(output) {}

LogStream& LogStream::operator<<(const char* text)
{
    std::lock_guard<System::Mutex> hold(mutex);
    buffer.Append(text);
    return *this;
}

LogStream& LogStream::operator<<(const StringTemplate<char>& text)
{
    std::lock_guard<System::Mutex> hold(mutex);
    buffer.Append(text);
    return *this;
}

LogStream& LogStream::operator<<(char c)
{
    std::lock_guard<System::Mutex> hold(mutex);
    buffer.Append(c);
    return *this;
}

void LogStream::Flush()
{
    StringA text;
    {
        // The text is taken and the buffer cleared under the lock, but the output runs after its
        // release, so a slow output does not hold up threads that append.
        std::lock_guard<System::Mutex> hold(mutex);
        text = buffer.ToString();
        buffer.Clear();
    }
    // Without an output function the text is dropped, as the buffer is already cleared.
    if (text.IsNotEmpty() && output)
        output(text);
}

namespace {

void WriteToStandardOutput(const StringA& text)
{
    // One mark per flush, not per line.
    std::fputc('>', stdout);
    std::fwrite(text.data, 1, text.length, stdout);
    std::fflush(stdout);
}

} // namespace

namespace Logs {

LogFile& Configuration()
{
    // Construction opens nothing: the first write creates or truncates the file, which then stays
    // open between writes.
    static LogFile log(StringW(u"configuration.log"), true, false);
    return log;
}

LogFile& OpenGL()
{
    static LogFile log(StringW(u"opengl.log"), true, false);
    return log;
}

SynchronizedLogFile& Network()
{
    static SynchronizedLogFile log(StringW(u"net.log"), true, false);
    return log;
}

LogStream& Console()
{
    static LogStream stream(&WriteToStandardOutput);
    return stream;
}

} // namespace Logs
