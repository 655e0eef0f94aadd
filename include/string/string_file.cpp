// string_file.cpp - line reading with comment stripping, and text writing, over stdio streams.
#include "include/string/string_file.h"

#include <cstring>

#include "include/except/exception.h"
#include "include/except/fatal.h"
#include "platform/stdio_file.h"

namespace {

// Turns a buffered stdio stream into lines of text, or writes text and numbers to one. ReadLine
// pulls in blocks through Refill, joins a line that spans blocks in pending, and passes it to
// Finish, which cuts it at a zero byte and has StripComments remove the comments. An open block
// comment and a CR just seen are remembered in the object, so both carry over to the next block or
// call. Until Open or Create succeeds, reads return false and writes do nothing.
constexpr std::size_t npos = std::string::npos;

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An empty marker would match at once, at from itself, so callers test for one before searching.
std::size_t Find(const std::string& line, const StringA& marker, std::size_t from = 0)
{
    return line.find(marker.data, from, marker.length);
}

} // namespace

StringFile::StringFile(const StringW& path) : flags(0)
{
    buffer[0] = 0;
    Open(path);
}

StringFile::StringFile(std::uint32_t flags) : flags(flags)
{
    buffer[0] = 0;
}

StringFile::~StringFile()
{
    // The silent close is used because an exception leaving a destructor would end the program;
    // only Close reports a failed final write.
    CloseStream();
}

void StringFile::CloseStream()
{
    file.Close();
    isOpen = readable = writable = false;
    readPos = dataEnd = 0;
}

void StringFile::Close()
{
    // Must be taken before the stream is closed. The state below is reset before the throw, so the
    // object counts as closed even when the last write failed.
    const bool wasWritable = writable && file.IsOpen();
    const bool closed = file.Close();
    isOpen = readable = writable = false;
    readPos = dataEnd = 0;
    if (!closed && wasWritable)
        throw Except::IO::DriveAccess::DataWriteFault(QV_HERE, "StringFile: Unable to write buffered data to file");
}

bool StringFile::Open(const StringW& path)
{
    CloseStream();
    file.Open(path.data, path.length, "rb");
    writable = false;
    isOpen = readable = file.IsOpen();
    if (!file.IsOpen())
        return false;
    std::fseek(file.Get(), 0, SEEK_SET);
    readPos = dataEnd = 0;
    // A block comment left open by an earlier file would swallow the start of this one, and a
    // stale afterCR would drop a leading LF. The flags and markers are kept.
    pending.clear();
    inBlockComment = false;
    afterCR = false;
    lineNumber = 0;
    return true;
}

bool StringFile::Create(const StringW& path)
{
    CloseStream();
    file.Open(path.data, path.length, "wb");
    isOpen = writable = file.IsOpen();
    readable = false;
    return file.IsOpen();
}

bool StringFile::Refill()
{
    const std::size_t n = std::fread(buffer, 1, bufferSize, file.Get());
    buffer[n] = 0;
    readPos = 0;
    dataEnd = n;
    // A read that fails after delivering some bytes hands those out first; the stream's error flag
    // stays set, so the next read of 0 bytes throws here.
    if (n == 0 && std::ferror(file.Get())) {
        // A failed read is not the end of the file: the caller must not take what came before
        // for the whole text.
        const StringA reason(System::GetLastErrorText());
        const StringA message = StringA("StringFile: Unable to read from file (") + reason + ")";
        std::clearerr(file.Get());
        throw Except::IO::DriveAccess::DataReadFault(QV_HERE, message);
    }
    return n != 0;
}

void StringFile::AddComment(const char* text, std::size_t length)
{
    comments = comments + ' ' + StringA(text, length);
}

void StringFile::StripComments(std::string& line)
{
    const bool collect = (flags & collectComments) != 0;
    std::size_t blockFrom = 0;     // where the open block comment starts on this line
    bool startedHere = false;      // it started on this line (else at the line's start)
    for (;;) {
        if (inBlockComment) {
            const std::size_t textFrom = startedHere ? blockFrom + blockStart.length : 0;
            // With an empty blockEnd the comment stays open and takes all following lines until
            // the next Open.
            const std::size_t end = blockEnd.IsEmpty() ? npos : Find(line, blockEnd, textFrom);
            if (end == npos) {
                if (collect)
                    AddComment(line.data() + textFrom, line.size() - textFrom);
                line.erase(blockFrom);
                return; // still inside the comment
            }
            if (collect)
                AddComment(line.data() + textFrom, end - textFrom);
            line.erase(blockFrom, end + blockEnd.length - blockFrom);
            inBlockComment = false;
        }

        std::size_t lineAt = npos, markerAt = npos, blockAt = npos;
        if ((flags & stripLineComments) && lineComment.IsNotEmpty())
            lineAt = Find(line, lineComment);
        if ((flags & stripMarkerComments) && hashComment.IsNotEmpty()) {
            markerAt = Find(line, hashComment);
            for (std::size_t i = 0; markerAt != npos && i < markerAt; ++i)
                if (!IsBlankChar(line[i]))
                    markerAt = npos;
        }
        if ((flags & stripBlockComments) && blockStart.IsNotEmpty())
            blockAt = Find(line, blockStart);

        if (markerAt != npos) {
            if (collect)
                AddComment(line.data() + markerAt + hashComment.length, line.size() - markerAt - hashComment.length);
            line.erase(markerAt);
            return;
        }
        if (lineAt != npos && (blockAt == npos || lineAt < blockAt)) {
            if (collect)
                AddComment(line.data() + lineAt + lineComment.length, line.size() - lineAt - lineComment.length);
            line.erase(lineAt);
            return;
        }
        if (blockAt == npos)
            return;
        inBlockComment = true;
        blockFrom = blockAt;
        startedHere = true;
    }
}

bool StringFile::Finish(std::string& text, StringTemplate<char>& line)
{
    // Cutting before stripping means a blockEnd behind a zero byte is not seen, and the comment
    // runs on into the next line.
    const std::size_t zero = text.find('\0');
    if (zero != npos)
        text.erase(zero);
    if (!text.empty())
        StripComments(text);
    line = StringA(text.data(), text.size());
    return !text.empty();
}

bool StringFile::ReadLine(StringTemplate<char>& line)
{
    // Cleared once per call, not per line, so comments from skipped empty lines are handed out
    // with the next line returned.
    comments = StringA();
    if (!readable || !file.IsOpen()) {
        line = StringA();
        return false;
    }
    for (;;) {
        if (readPos >= dataEnd && !Refill()) {
            // End of the file: the rest is the last line; it is never returned empty.
            std::string text;
            text.swap(pending);
            return Finish(text, line);
        }
        for (std::size_t i = readPos; i < dataEnd; ++i) {
            const char c = buffer[i];
            // afterCR outlives Refill, so a CR ending one block and an LF starting the next still
            // make one line end.
            if (afterCR && c == '\n') {
                afterCR = false; // the LF of a CR LF; it directly follows the line end
                readPos = i + 1;
                continue;
            }
            if (c == '\r' || c == '\n') {
                // Skipped lines count too, but a last line without a line end does not: for "a\nb"
                // the number is 1 after either line.
                ++lineNumber;
                afterCR = c == '\r';
                std::string text;
                text.reserve(pending.size() + (i - readPos));
                text.append(pending).append(buffer + readPos, i - readPos);
                pending.clear();
                readPos = i + 1;
                // Finish has to run first, as it sets line and tracks the open block comment even
                // for lines that are then skipped.
                if (Finish(text, line) || (flags & returnEmptyLines))
                    return true;
                continue;
            }
            afterCR = false;
        }
        pending.append(buffer + readPos, dataEnd - readPos);
        readPos = dataEnd;
    }
}

void StringFile::Write(const void* data, std::size_t size, std::size_t count)
{
    // Zero-sized items write nothing, yet fwrite reports 0 of them written: that is no failure.
    if (!writable || !file.IsOpen() || size == 0 || count == 0)
        return;
    // Success only means the stream took the data; a full disk may first show up in Close.
    if (std::fwrite(data, size, count, file.Get()) < count) {
        const StringA message = StringA("StringFile: Unable to write ") +
                                StringA(static_cast<unsigned long long>(size * count)) + " byte(s) to file";
        throw Except::IO::DriveAccess::DataWriteFault(QV_HERE, message);
    }
}

StringFile& StringFile::operator<<(const char* text)
{
    if (!writable || !file.IsOpen() || !text)
        return *this;
    if (std::fputs(text, file.Get()) == EOF) {
        const StringA message = StringA("StringFile::operator <<: Unable to write string '") + text + "' to file";
        throw Except::IO::DriveAccess::DataWriteFault(QV_HERE, message);
    }
    return *this;
}

StringFile& StringFile::operator<<(const StringTemplate<char>& text)
{
    // Stops at the first zero character, unlike Write with an explicit length.
    return *this << text.c_str();
}

StringFile& StringFile::operator<<(char c)
{
    Write(&c, 1, 1);
    return *this;
}

StringFile& StringFile::operator<<(std::uint64_t value)
{
    const StringA text(static_cast<unsigned long long>(value));
    Write(text.data, 1, text.length);
    return *this;
}

StringFile& StringFile::operator<<(float value)
{
    const StringA text(value);
    Write(text.data, 1, text.length);
    return *this;
}

StringFile& StringFile::operator<<(double value)
{
    const StringA text(value);
    Write(text.data, 1, text.length);
    return *this;
}
