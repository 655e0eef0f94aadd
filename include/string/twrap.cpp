// twrap.cpp - the line-break walk and the two passes over it (count, then store).
#include "include/string/twrap.h"

#include <cstring>

namespace {

bool IsWrapSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

void RunTWrap(const char* text, const std::function<void(std::uint64_t, std::uint64_t)>& sink)
{
    const std::uint64_t length = std::strlen(text);
    std::uint64_t lineStart = 0;
    std::uint64_t wordStart = 0; // the candidate break position
    std::uint64_t column = 0;
    std::uint64_t wordLength = 0;
    bool forcedBreak = false;
    bool inBlank = false;
    for (std::uint64_t pos = 0; pos < length; ++pos) {
        const char c = text[pos];
        ++column;
        ++wordLength;
        if ((forcedBreak || column >= twrapLineLimit) && wordStart < pos) {
            if (column < twrapLineLimit) { // a line feed or carriage return forces this break
                wordStart = pos - 1;
                wordLength = 1;
            }
            forcedBreak = false;
            if (wordStart == lineStart) // no break point on this line: cut inside the word
                for (std::uint64_t step = 0; wordStart < pos && step < twrapLineLimit; ++step) {
                    ++wordStart;
                    --wordLength;
                }
            sink(lineStart, wordStart - lineStart);
            lineStart = wordStart;
            column = wordLength;
        }
        if (IsWrapSpace(c)) {
            if (c == '\n' || c == '\r')
                forcedBreak = true;
            if (lineStart == pos) { // whitespace at the start of a line is skipped
                ++lineStart;
                ++wordStart;
            }
            inBlank = true;
        } else if (inBlank) {
            inBlank = false;
            wordStart = pos;
            wordLength = 0;
        }
    }
    if (wordStart < length)
        sink(lineStart, length - lineStart);
}

Array<StringTemplate<char>, Strategy::Adopt> twrap(const char* text)
{
    std::uint64_t count = 0;
    RunTWrap(text, [&count](std::uint64_t, std::uint64_t) { ++count; });
    Array<StringTemplate<char>, Strategy::Adopt> lines(count);
    std::uint64_t next = 0;
    RunTWrap(text, [&](std::uint64_t start, std::uint64_t n) {
        StringTemplate<char> line(text + start, static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i)
            if (line[i] == '\t' || line[i] == '\n' || line[i] == '\r')
                line[i] = ' ';
        if (next < count) // the two walks are the same: one line per counted line
            lines[next++] = line;
    });
    return lines;
}
