// config_writer.cpp - the tree written back as an ini file: the header block, the aligned
// entries and the quoting of values (promises 1 to 4 of config.h).
#include <cstring>
#include <vector>

#include "include/io/config.h"
#include "include/string/conversion.h"
#include "include/string/string_buffer.h"
#include "include/string/twrap.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/stdio_file.h"

namespace Config {

// Renders a configuration tree as ini text in two passes over the same nodes and saves it.
// Container::Write emits the header, lets MeasureColumns find the widest indentation plus name,
// rounds that up to a tab stop and hands it to Context::Write, which pads each operator to it.
// Both passes keep their own stack of work items and must agree on the depth of each entry,
// collapsed modes included, or the operators drift apart. SaveToFile renders into memory first and
// then writes the file in one go.
std::int64_t (*writerClock)() = [] { return Platform::CalendarSeconds(); };

namespace {

// Measuring and rounding use this constant, but the tab count in Context::Write also has 3 and 4
// written out, so a change must cover both.
constexpr std::uint64_t tabWidth = 4;
constexpr std::uint64_t headerLimit = 80;

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

StringTemplate<char> TrimComment(const StringTemplate<char>& text)
{
    // Works on the half-open range [first, last). For a text of blanks only, first runs up to
    // last, the second loop ends at once and the result is empty.
    std::uint64_t first = 0;
    std::uint64_t last = text.length;
    while (first < last && IsTrimmed(text.data[first]))
        ++first;
    while (last > first && IsTrimmed(text.data[last - 1]))
        --last;
    return StringTemplate<char>(text.data + first, last - first);
}

/// The words that TryParseBool takes, whole and in any letter case.
bool IsBooleanWord(const StringTemplate<char>& value)
{
    static const char* const words[] = {"YES", "TRUE", "ON", "ENABLED", "1", "NO", "FALSE", "OFF", "DISABLED", "0", "TOGGLE"};
    for (const char* word : words) {
        const std::size_t n = std::strlen(word);
        // Comparing lengths first makes the match whole, so ONE is not taken for ON, and keeps the
        // index below inside the value.
        if (value.length != n)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) {
            char c = value.data[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            same = c == word[i];
        }
        if (same)
            return true;
    }
    return false;
}

void AppendIndentation(StringBuffer& buffer, std::uint64_t depth)
{
    for (std::uint64_t i = 0; i < depth; ++i)
        buffer << '\t';
}

/// depth tabs, then ";" + line for every line twrap makes of name + ": " + the trimmed comment.
void AppendComment(StringBuffer& buffer, std::uint64_t depth, const StringTemplate<char>& name,
                   const StringTemplate<char>& comment)
{
    if (comment.IsEmpty())
        return;
    const StringTemplate<char> text = name + ": " + TrimComment(comment);
    const auto lines = twrap(text.c_str());
    // Each wrapped line needs its own semicolon, or a continuation would be read back as an entry.
    for (std::uint64_t i = 0; i < lines.Count(); ++i) {
        AppendIndentation(buffer, depth);
        buffer << ';' << lines[i] << '\n';
    }
}

void AppendValue(StringBuffer& buffer, const StringTemplate<char>& value)
{
    if (IsBooleanWord(value) || StringConversion::IsFloat(value.data, value.length)) {
        buffer << value;
        return;
    }
    buffer << '"';
    for (std::uint64_t i = 0; i < value.length; ++i) {
        if (value.data[i] == '"')
            buffer << '\\';
        buffer << value.data[i];
    }
    buffer << '"';
}

/// A mode written as one "[mode:child]" line: exactly one child, nothing else.
bool IsCollapsed(const Context& mode)
{
    return mode.Children().Count() == 1 && mode.Attributes().IsEmpty() && mode.Modes().IsEmpty();
}

/// The header's lines: each longer than the limit is cut at its last blank at positions 1 to
/// 80 (the blank dropped), or, without one, at half its length (nothing dropped).
std::vector<StringTemplate<char>> HeaderLines(const StringTemplate<char>& header)
{
    std::vector<StringTemplate<char>> lines{header};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Repeats on the same line because half of an unbroken text can still exceed the limit:
        // 200 characters become 100, then 50. The remainder inserted behind it is cut when i
        // reaches it.
        while (lines[i].length > headerLimit) {
            const StringTemplate<char> line = lines[i];
            std::uint64_t cut = 0;
            // Searches backwards from index 80, which exists since the line is longer than 80.
            // Stopping at 1 keeps the first piece from being empty. A 100-character line with a
            // blank at 80 gives pieces of 80 and 19.
            for (std::uint64_t at = headerLimit; at >= 1 && cut == 0; --at)
                if (line.data[at] == ' ')
                    cut = at;
            const std::uint64_t rest = cut != 0 ? cut + 1 : line.length / 2;
            if (cut == 0)
                cut = rest;
            lines[i] = StringTemplate<char>(line.data, cut);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                         StringTemplate<char>(line.data + rest, line.length - rest));
        }
    }
    return lines;
}

} // namespace

void Context::MeasureColumns(std::uint64_t& nameColumn, std::uint64_t column) const
{
    std::vector<std::pair<const Context*, std::uint64_t>> work{{this, column}};
    while (!work.empty()) {
        const auto [context, at] = work.back();
        work.pop_back();
        for (const Attribute& a : context->Attributes())
            nameColumn = std::max(nameColumn, at + a.name.length);
        for (const Context& child : context->Children())
            work.emplace_back(&child, at + tabWidth);
        // A collapsed mode is replaced by its only child, because both share one heading line and
        // Context::Write puts the child's entries one level below it. Measuring the mode itself
        // would count a level that is never written.
        for (const Context& mode : context->Modes())
            work.emplace_back(IsCollapsed(mode) ? &mode.Children()[0] : &mode, at + tabWidth);
    }
}

void Context::Write(StringBuffer& buffer, std::uint64_t nameColumn, const StringTemplate<char>& indentation) const
{
    // What is left to write, the next item on top: a context's entries, or the heading line of a
    // mode or a child before its entries.
    enum class Step { Entries, ModeHeading, ChildHeading };
    struct Item {
        Step step;
        const Context* context;
        std::uint64_t depth;
    };
    std::vector<Item> work{{Step::Entries, this, indentation.length}};
    while (!work.empty()) {
        // Copied before the pop, as the pushes below may move the vector's storage; c refers to
        // the tree and stays valid.
        const Item item = work.back();
        work.pop_back();
        const Context& c = *item.context;
        const std::uint64_t d = item.depth;
        if (item.step == Step::ModeHeading) {
            AppendIndentation(buffer, d);
            if (IsCollapsed(c)) {
                buffer << '[' << c.name << ':' << c.Children()[0].name << "]\n";
                work.push_back({Step::Entries, &c.Children()[0], d + 1});
            } else {
                buffer << c.name << ":\n";
                work.push_back({Step::Entries, &c, d + 1});
            }
            continue;
        }
        if (item.step == Step::ChildHeading) {
            AppendComment(buffer, d, c.name, c.comment);
            AppendIndentation(buffer, d);
            buffer << '[' << c.name << "]\n";
            work.push_back({Step::Entries, &c, d + 1});
            continue;
        }
        for (const Attribute& a : c.Attributes()) {
            AppendComment(buffer, d, a.name, a.comment);
            AppendIndentation(buffer, d);
            buffer << a.name;
            // x columns from the name's end to W; one tab more reaches W + 4 (promise 2).
            const std::int64_t x = static_cast<std::int64_t>(nameColumn) - static_cast<std::int64_t>(tabWidth * d) -
                static_cast<std::int64_t>(a.name.length);
            // The division rounds up to the tabs needed to reach W. With W 12, depth 1 and a
            // 5-letter name, x is 3: two tabs lead from column 9 to 12 and then to 16. At x 0 a
            // single tab is enough.
            const std::int64_t tabs = x > 0 ? (x + 3) / 4 + 1 : 1;
            for (std::int64_t t = 0; t < tabs; ++t)
                buffer << '\t';
            buffer << a.op << '\t';
            AppendValue(buffer, a.value);
            buffer << '\n';
        }
        // Pushed in reverse, so the modes come out first and each list in its order.
        for (std::uint64_t i = c.Children().Count(); i > 0; --i)
            work.push_back({Step::ChildHeading, &c.Children()[i - 1], d});
        for (std::uint64_t i = c.Modes().Count(); i > 0; --i)
            work.push_back({Step::ModeHeading, &c.Modes()[i - 1], d});
    }
}

void Container::Write(StringBuffer& buffer, const StringTemplate<char>& title) const
{
    char when[128] = {};
    Platform::FormatLocalTime(writerClock(), "%B %d. %Y %H:%M:%S", when, sizeof when);
    const StringTemplate<char> header =
        StringTemplate<char>("Extended initialization file generated by ") + title + " on " + when + ".";
    buffer << "/*\n";
    for (const StringTemplate<char>& line : HeaderLines(header))
        buffer << "; " << line << '\n';
    buffer << "*/\n\n";

    std::uint64_t nameColumn = 0;
    MeasureColumns(nameColumn, 0);
    // Rounded up to a tab stop so that whole tabs can reach it: a widest entry of 10 gives 12, 12
    // stays 12 and a tree without attributes keeps 0.
    nameColumn = (nameColumn + tabWidth - 1) / tabWidth * tabWidth;
    Context::Write(buffer, nameColumn, StringTemplate<char>());
}

bool Container::SaveToFile(const StringTemplate<char16_t>& path, const StringTemplate<char>& title)
{
    Platform::File file(path.data, path.length, "wb");
    if (!file.IsOpen()) {
        std::string narrow;
        // The error text holds single bytes, so each 16-bit unit of the path is reduced to its low
        // byte; ASCII names come through unchanged.
        for (std::uint64_t i = 0; i < path.length; ++i)
            narrow += static_cast<char>(path.data[i] & 0xFF);
        errorText = StringTemplate<char>("Unable to create/overwrite file '") + narrow.c_str() + "'";
        return false;
    }
    errorText = StringTemplate<char>();
    StringBuffer buffer;
    Write(buffer, title);
    const std::size_t written = buffer.Count() == 0 ? 0 : std::fwrite(buffer.pointer(), 1, buffer.Count(), file.Get());
    // Closing is part of the result: buffered bytes may reach the disk only now, so a full disk
    // can show up here although fwrite took everything.
    const bool closed = file.Close();
    return written == buffer.Count() && closed;
}

} // namespace Config
