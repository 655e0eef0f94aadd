// tokenizer.cpp - the single-pass token walk, operator lookup, quoted lengths and dequoting.
#include "include/container/tokenizer.h"

#include <cstring>

namespace Tokenizer {

// ---------------------------------------------------------------- operator words

ItemSet::ItemSet(const ItemSet& other) : Set() { *this = other; }

ItemSet& ItemSet::operator=(const ItemSet& other)
{
    if (this == &other)
        return *this;
    Clear();
    for (const Carrier& c : other) {
        if (c.used)
            InsertWord(c.key.data, c.key.length);
    }
    return *this;
}

void ItemSet::Add(const char* words)
{
    if (!words)
        return;
    const char* p = words;
    while (*p) {
        const char* e = p;
        while (*e && *e != ' ')
            ++e;
        if (e != p)
            InsertWord(p, static_cast<std::uint64_t>(e - p));
        p = *e ? e + 1 : e;
    }
}

void ItemSet::InsertWord(const char* text, std::uint64_t length)
{
    StringTemplate<char> word(text, static_cast<std::size_t>(length));
    firstChar[static_cast<unsigned char>(text[0])] = true;
    Insert(word);
    if (length > longest)
        longest = length;
}

void ItemSet::Clear()
{
    Set::Clear();
    longest = 0;
    std::memset(firstChar, 0, sizeof(firstChar));
}

bool ItemSet::Find(const char* text, std::uint64_t length, std::uint64_t hash) const
{
    // The set's own probe, on a character range instead of a string: an empty slot ends it.
    const std::uint64_t capacity = Capacity();
    for (std::uint64_t i = hash % capacity;; i = (i + 1) % capacity) {
        const Carrier& c = CarrierAt(i);
        if (!c.used)
            return false;
        if (c.hash == hash && c.key.length == length && std::memcmp(c.key.data, text, length) == 0)
            return true;
    }
}

bool ItemSet::Contains(const char* text, std::uint64_t length) const
{
    return Find(text, length, StringTemplate<char>(text, static_cast<std::size_t>(length)).GetHash());
}

// ---------------------------------------------------------------- configurations

Configuration::Configuration()
{
    Reset();
    AddSeparators(" \t");
    AddTrimCharacters(" \t");
    tabAsBlank = true;
}

void Configuration::Reset()
{
    std::memset(separators, 0, sizeof(separators));
    std::memset(trimSet, 0, sizeof(trimSet));
    std::memset(openingBrackets, 0, sizeof(openingBrackets));
    std::memset(closingBrackets, 0, sizeof(closingBrackets));
    std::memset(quotes, 0, sizeof(quotes));
    operators.Clear();
    escapeCharacter = 0;
    splitAtBrackets = false;
    splitAtQuotes = false;
    tabAsBlank = false;
}

void Configuration::AddSeparators(const char* chars)
{
    for (; *chars; ++chars)
        separators[static_cast<unsigned char>(*chars)] = true;
}

void Configuration::AddTrimCharacters(const char* chars)
{
    for (; *chars; ++chars)
        trimSet[static_cast<unsigned char>(*chars)] = true;
}

void Configuration::AddBrackets(char opening, char closing, std::int64_t index)
{
    openingBrackets[static_cast<unsigned char>(opening)] = index;
    closingBrackets[static_cast<unsigned char>(closing)] = index;
}

void Configuration::AddQuote(char quote, std::int64_t index) { quotes[static_cast<unsigned char>(quote)] = index; }

void InitDefaultConfiguration(Configuration& config)
{
    config.Reset();
    config.AddSeparators(" ");
    config.AddTrimCharacters(" \r\n");
    config.AddQuote('\'', 1);
    config.AddQuote('"', 2);
    config.escapeCharacter = '\\';
    config.splitAtBrackets = true;
    config.splitAtQuotes = true;
    config.tabAsBlank = true;
}

// ---------------------------------------------------------------- the walk

namespace {

/// Appends the range [from, to) of text without its trim characters at either end; each end
/// stops while one character is left, so a range of trim characters keeps its last one.
void EmitRange(const char* text, std::uint64_t from, std::uint64_t to, const Configuration& config, StringList& list)
{
    while (to - from > 1 && config.trimSet[config.Classify(text[from])])
        ++from;
    while (to - from > 1 && config.trimSet[config.Classify(text[to - 1])])
        --to;
    if (to > from)
        list.Append(text + from, to - from);
}

} // namespace

bool Tokenize(const char* text, std::uint64_t length, const Configuration& config, StringList& list)
{
    if (!text || length == 0 || text[0] == 0)
        return true;

    std::int64_t bracketStack[maxBracketDepth];
    std::uint64_t depth = 0;
    std::uint64_t excess = 0; // open brackets beyond maxBracketDepth, not on the stack
    bool tooDeep = false;     // such a bracket was met: the text fails
    std::int64_t openQuote = 0;
    bool escaped = false;
    std::uint64_t start = 0;

    std::uint64_t i = 0;
    while (i < length) {
        const char c = text[i];
        const unsigned char k = config.Classify(c);

        if (openQuote != 0) {
            if (config.escapeCharacter != 0 && c == config.escapeCharacter) {
                escaped = !escaped;
            } else if (escaped) {
                escaped = false; // taken literally
            } else if (config.quotes[k] == openQuote) {
                openQuote = 0;
                if (depth == 0 && config.splitAtQuotes) {
                    EmitRange(text, start, i + 1, config, list);
                    start = i + 1;
                }
            }
            ++i;
            continue;
        }

        if (config.quotes[k] != 0) {
            openQuote = config.quotes[k];
            escaped = false;
            if (depth == 0 && config.splitAtQuotes) {
                EmitRange(text, start, i, config, list);
                start = i;
            }
            ++i;
            continue;
        }

        if (config.openingBrackets[k] != 0) {
            if (depth == maxBracketDepth) {
                // Deeper than the stack can follow: the text fails. The bracket is only counted,
                // so that the closers that follow still leave the group in one piece.
                tooDeep = true;
                ++excess;
                ++i;
                continue;
            }
            if (depth == 0 && config.splitAtBrackets) {
                EmitRange(text, start, i, config, list);
                start = i;
            }
            bracketStack[depth++] = config.openingBrackets[k];
            ++i;
            continue;
        }

        if (depth > 0) {
            if (excess > 0 && config.closingBrackets[k] != 0) {
                --excess;
            } else if (config.closingBrackets[k] != 0 && config.closingBrackets[k] == bracketStack[depth - 1]) {
                --depth;
                if (depth == 0 && config.splitAtBrackets) {
                    EmitRange(text, start, i + 1, config, list);
                    start = i + 1;
                }
            }
            ++i;
            continue;
        }

        if (config.operators.firstChar[static_cast<unsigned char>(c)]) {
            // Only the characters after c count, so a word ending on the last character is not seen.
            const std::uint64_t following = length - i - 1;
            std::uint64_t n = config.operators.longest < following ? config.operators.longest : following;
            for (; n > 0; --n) {
                if (config.operators.Contains(text + i, n))
                    break;
            }
            if (n > 0) {
                EmitRange(text, start, i, config, list);
                list.Append(text + i, n);
                i += n;
                start = i;
                continue;
            }
        }

        if (config.separators[k]) {
            EmitRange(text, start, i, config, list);
            start = i + 1;
        }
        ++i;
    }
    EmitRange(text, start, length, config, list);
    return openQuote == 0 && depth == 0 && !tooDeep;
}

bool Tokenize(const StringTemplate<char>& text, const Configuration& config, StringList& list)
{
    return Tokenize(text.data, text.length, config, list);
}

// ---------------------------------------------------------------- quoted tokens

namespace {

/// The quote index shared by the token's first and last characters, 0 when it is not quoted.
std::int64_t EnclosingQuote(const StringTemplate<char>& token, const Configuration& config)
{
    if (token.length < 2)
        return 0;
    const std::int64_t q = config.quotes[config.Classify(token.data[0])];
    if (q == 0 || config.quotes[config.Classify(token.data[token.length - 1])] != q)
        return 0;
    return q;
}

/// Reads the inner characters of a quoted token; out null only counts. Returns the characters
/// yielded plus 1, or 0 when an unescaped quote makes the token not quoted.
std::uint64_t ReadInner(const StringTemplate<char>& token, const Configuration& config, char* out)
{
    const char esc = config.escapeCharacter;
    bool mark = false;
    std::uint64_t n = 0;
    auto put = [&](char c) {
        if (out)
            out[n] = c;
        ++n;
    };
    for (std::uint64_t i = 1; i + 1 < token.length; ++i) {
        const char c = token.data[i];
        if (esc != 0 && c == esc) {
            if (mark)
                put(esc);
            mark = !mark;
        } else if (config.quotes[config.Classify(c)] != 0) {
            if (!mark)
                return 0;
            put(c);
            mark = false;
        } else {
            if (mark)
                put(esc);
            put(c);
            mark = false;
        }
    }
    return n + 1;
}

} // namespace

/// Writes the dequoted text of a token whose QuotedLength is len + 1 into a new string. Outside the
/// unnamed namespace so that a failed check names its site "Tokenizer::innerDequote".
static StringTemplate<char> innerDequote(const StringTemplate<char>& token, const Configuration& config,
                                         std::uint64_t out_len)
{
    StringTemplate<char> result = StringTemplate<char>::OfLength(out_len);
    char* out_str = result.data;
    char* out = out_str + (ReadInner(token, config, out_str) - 1);
    QV_ASSERT_EQ((void*)out, (void*)(out_str+out_len));
    return result;
}

std::uint64_t QuotedLength(const StringTemplate<char>& token, const Configuration& config)
{
    if (EnclosingQuote(token, config) == 0)
        return 0;
    return ReadInner(token, config, nullptr);
}

bool Dequote(const StringTemplate<char>& token, const Configuration& config, StringTemplate<char>& out)
{
    const std::uint64_t q = QuotedLength(token, config);
    if (q == 0) {
        if (&out != &token)
            out = token;
        return false;
    }
    out = innerDequote(token, config, q - 1);
    return true;
}

StringTemplate<char> Dequote(const StringTemplate<char>& token, const Configuration& config)
{
    StringTemplate<char> out;
    Dequote(token, config, out);
    return out;
}

bool DequoteAll(StringList& list, const Configuration& config)
{
    bool all = true;
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        all = Dequote(list[i], config, list[i]) && all;
    return all;
}

} // namespace Tokenizer
