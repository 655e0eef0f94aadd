// tokenizer.h - splits one line of text into tokens by a configurable set of character classes.
//
// A Tokenizer::Configuration names separators (end a token, dropped), a trim set (removed from
// token ends), quotes with an escape character, nested brackets and operator words. Tokenize
// walks the text once and appends its tokens to a StringList; quoted tokens can be dequoted
// afterwards. The walk keeps a few long-standing habits that the ini parser and the command
// interpreter rely on, and which are therefore part of the contract:
//   - an operator word is only recognised when at least one character follows it in the text
//     ("key = abc=" gives "key", "=", "abc=");
//   - a token made only of trim characters is kept as its last character ("a = " gives "a",
//     "=", " ");
//   - quote and escape characters stay in the tokens; Dequote resolves them.
// Brackets nest at most maxBracketDepth deep; a deeper text fails to tokenize (Tokenize returns
// false) instead of overrunning the bracket stack.
#pragma once

#include <cstdint>

#include "include/container/hashtable.h"
#include "include/container/strategy.h"
#include "include/container/string_list.h"
#include "include/string/str_class.h"

namespace Tokenizer {

/// Operator words, with the length of the longest and a table of their first characters.
class ItemSet : public GenericHashSet<StringTemplate<char>, StdHash, Strategy::CommonStrategy<Strategy::AdoptStrategyPlugin>> {
public:
    using Set = GenericHashSet<StringTemplate<char>, StdHash, Strategy::CommonStrategy<Strategy::AdoptStrategyPlugin>>; ///< the base set

    std::uint64_t longest = 0;  ///< characters of the longest word
    bool firstChar[256] = {};   ///< true for every character that begins a word

    ItemSet() = default; ///< no words, capacity 4
    ItemSet(const ItemSet& other);            ///< a copy with the same words
    ItemSet& operator=(const ItemSet& other); ///< takes the other's words

    /// Adds the words of a text separated by single blanks; empty words are skipped.
    void Add(const char* words);
    /// Removes every word: capacity 4, longest 0, no first characters.
    void Clear();
    /// True when the length characters at text form a word; hash is their string hash.
    bool Find(const char* text, std::uint64_t length, std::uint64_t hash) const;
    /// Same lookup, hashing the characters itself.
    bool Contains(const char* text, std::uint64_t length) const;

private:
    void InsertWord(const char* text, std::uint64_t length); ///< enters one word and its marks
};

/// The character classes and switches one tokenizing style uses.
class Configuration {
public:
    bool separators[256];             ///< a separator ends the current token and is dropped
    bool trimSet[256];                ///< removed from both ends of every token
    std::int64_t openingBrackets[256]; ///< 0, or the bracket's index (1, 2, ...)
    std::int64_t closingBrackets[256]; ///< 0, or the index of the opening bracket it closes
    std::int64_t quotes[256];         ///< 0, or the quote's index; a quote closes with the same index
    ItemSet operators;                ///< operator words
    char escapeCharacter = 0;         ///< inside quotes, makes the next character literal; 0 for none
    bool splitAtBrackets = false;     ///< a top-level bracket group is a token of its own
    bool splitAtQuotes = false;       ///< a top-level quoted text is a token of its own
    bool tabAsBlank = true;           ///< a tab is classified as a blank

    /// Blank and tab separate and are trimmed; no quotes, brackets or operators; tab as blank.
    Configuration();

    /// Clears every class table, the operators and the escape character; switches off.
    void Reset();
    /// Marks each character of chars as a separator.
    void AddSeparators(const char* chars);
    /// Marks each character of chars as trimmed.
    void AddTrimCharacters(const char* chars);
    /// Declares a bracket pair with its index (1, 2, ...).
    void AddBrackets(char opening, char closing, std::int64_t index);
    /// Declares a quote character with its index (1, 2, ...).
    void AddQuote(char quote, std::int64_t index);

    /// The character's class code: a tab is read as a blank when tabAsBlank is on.
    unsigned char Classify(char c) const
    {
        return (tabAsBlank && c == '\t') ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(c);
    }
};

/// Deepest bracket nesting Tokenize follows; one more opening bracket makes the text fail.
constexpr std::uint64_t maxBracketDepth = 255;

/// The mesh reader's style: blank separates; blank, CR and LF trimmed; single quote (1) and double
/// quote (2) with backslash escapes; split at brackets and quotes; tab as blank.
void InitDefaultConfiguration(Configuration& config);

/// Appends the tokens of text (length characters, zero-terminated) to list without clearing it.
/// True when the text ends outside quotes with every bracket closed (and nesting within
/// maxBracketDepth); the tokens are appended either way.
bool Tokenize(const char* text, std::uint64_t length, const Configuration& config, StringList& list);
/// Same for a string.
bool Tokenize(const StringTemplate<char>& text, const Configuration& config, StringList& list);

/// 0 when token is not a well-formed quoted token, else its dequoted length plus 1.
std::uint64_t QuotedLength(const StringTemplate<char>& token, const Configuration& config);
/// A quoted token: out receives the dequoted text, true. Otherwise out receives a copy, false.
/// token and out may be the same string.
bool Dequote(const StringTemplate<char>& token, const Configuration& config, StringTemplate<char>& out);
/// The dequoted text of token, or a copy when it is not quoted.
StringTemplate<char> Dequote(const StringTemplate<char>& token, const Configuration& config);
/// Dequotes every element in place; true when every element was quoted.
bool DequoteAll(StringList& list, const Configuration& config);

} // namespace Tokenizer
