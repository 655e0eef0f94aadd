// string_file.h - StringFile: a line reader and text writer over a buffered file stream.
//
// Reading splits the file into lines at CR, LF or CR LF (one line end), works on 4,096-byte
// blocks and never seeks after opening. On request it strips three kinds of comments — from
// lineComment to the end of the line, from hashComment to the end of the line when only blanks
// stand before it, and from blockStart to blockEnd across lines — and collects their text.
// The last line needs no line end; a line's text ends at its first zero byte.
//
// Failures: a file that cannot be opened makes Open/Create return false, after which reading
// returns false and writing does nothing. A read error is not taken for the end of the file:
// ReadLine throws Except::IO::DriveAccess::DataReadFault, so a caller never mistakes a damaged read
// for a short file. Write errors throw Except::IO::DriveAccess::DataWriteFault.
// A StringFile is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "include/string/str_class.h"
#include "platform/stdio_file.h"

class StringFile {
public:
    /// Reading options (flags).
    enum : std::uint32_t {
        stripLineComments = 0x01,   ///< from lineComment to the end of the line
        stripMarkerComments = 0x02, ///< from hashComment to the end, when it is the first non-blank text
        stripBlockComments = 0x04,  ///< from blockStart to blockEnd, also across lines
        returnEmptyLines = 0x10,    ///< empty lines (also those emptied by stripping) are returned too
        collectComments = 0x20,     ///< the text of stripped comments goes to comments
    };
    static constexpr std::size_t bufferSize = 4096; ///< bytes read from the file at a time

    explicit StringFile(const StringW& path);   ///< opens path for reading, flags 0
    explicit StringFile(std::uint32_t flags = 0); ///< no file yet
    virtual ~StringFile();                       ///< closes the stream
    StringFile(const StringFile&) = delete;
    StringFile& operator=(const StringFile&) = delete;

    bool Open(const StringW& path);   ///< closes what was open, opens path for reading ("rb")
    bool Create(const StringW& path); ///< closes what was open, creates path for writing ("wb")
    /// Closes the stream; for a written file, throws DataWriteFault when buffered text could not
    /// be written out (the destructor closes silently).
    void Close();

    /// The next line with comments stripped as flags say; false at the end of the file (line is
    /// then empty). Throws DataReadFault on a read error.
    bool ReadLine(StringTemplate<char>& line);

    /// Writes size * count bytes; throws DataWriteFault when fewer items were written.
    void Write(const void* data, std::size_t size, std::size_t count);
    StringFile& operator<<(const char* text);                   ///< a zero-terminated text
    StringFile& operator<<(const StringTemplate<char>& text);   ///< the string's zero-terminated text
    StringFile& operator<<(char c);                             ///< one character
    StringFile& operator<<(std::uint64_t value);                ///< decimal digits
    StringFile& operator<<(float value);                        ///< the string class's float text
    StringFile& operator<<(double value);                       ///< the string class's double text

    bool IsOpen() const { return isOpen; }     ///< a file is open
    bool IsReadable() const { return readable; } ///< opened for reading
    bool IsWritable() const { return writable; } ///< opened for writing

    StringTemplate<char> lineComment{"//"}; ///< line-comment marker; empty switches it off
    StringTemplate<char> hashComment{"#"};  ///< marker-comment marker; empty switches it off
    StringTemplate<char> blockStart{"/*"};  ///< block-comment start; empty switches it off
    StringTemplate<char> blockEnd{"*/"};    ///< block-comment end
    StringTemplate<char> comments;          ///< comment text collected by the last ReadLine
    std::uint32_t flags;                    ///< reading options
    std::uint32_t lineNumber = 0;           ///< line ends read since Open

private:
    void CloseStream();                      ///< closes the stream without reporting
    bool Refill();                           ///< next block into buffer; false at the end
    void StripComments(std::string& line);   ///< removes comments as flags say
    void AddComment(const char* text, std::size_t length); ///< appends " " + text to comments
    bool Finish(std::string& text, StringTemplate<char>& line); ///< cut at zero, strip, hand out

    bool isOpen = false;          ///< a file is open
    bool writable = false;        ///< opened for writing
    bool readable = false;        ///< opened for reading
    bool inBlockComment = false;  ///< a block comment from an earlier line is still open
    bool afterCR = false;         ///< the last line end was a CR (a following LF belongs to it)
    Platform::File file;          ///< the buffered stream, closed with this object
    std::string pending;          ///< the start of a line whose end is not yet read
    char buffer[bufferSize + 1];  ///< file data and a terminating zero
    std::size_t readPos = 0;      ///< first unread byte in buffer
    std::size_t dataEnd = 0;      ///< end of the data in buffer
};
