// tokenizer.cpp - fuzz target for the tokenizer and the string lists.
//
// The first byte picks a tokenizing style, the rest is one line of text. Tokenizing never
// crashes or overruns its bracket stack; every token's quoted length agrees with its dequoted
// form; splitting at blanks and fusing with a blank gives the text back.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "include/container/string_list.h"
#include "include/container/tokenizer.h"
#include "include/io/config.h"

namespace {

const Tokenizer::Configuration& Style(std::uint8_t which)
{
    static const Tokenizer::Configuration plain;
    static const Tokenizer::Configuration mesh = [] {
        Tokenizer::Configuration c;
        Tokenizer::InitDefaultConfiguration(c);
        return c;
    }();
    switch (which % 3) {
    case 0: return plain;
    case 1: return mesh;
    default: return Config::FileConfiguration();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Tokenizer::Configuration& config = Style(data[0]);
    const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* text = line.c_str();
    const std::uint64_t length = std::strlen(text); // the tokenizer reads zero-terminated text

    StringList tokens;
    (void)Tokenizer::Tokenize(text, length, config, tokens);
    for (std::uint64_t i = 0; i < tokens.Count(); ++i) {
        const StringA& token = tokens[i];
        const std::uint64_t quoted = Tokenizer::QuotedLength(token, config);
        StringA out;
        const bool wasQuoted = Tokenizer::Dequote(token, config, out);
        QV_FUZZ_CHECK(wasQuoted == (quoted != 0));
        if (wasQuoted)
            QV_FUZZ_CHECK(out.length == quoted - 1);
        else
            QV_FUZZ_CHECK(out == token);
    }
    StringList copy;
    for (std::uint64_t i = 0; i < tokens.Count(); ++i)
        copy.Append(tokens[i]);
    (void)Tokenizer::DequoteAll(copy, config);
    (void)tokens.FuseArguments();

    // Single blanks separate the words, so fusing them with a blank restores the text; a final
    // blank leaves no empty word behind and is the one thing lost.
    const StringList words(text);
    const StringA fused = words.fuse(0, words.Count(), ' ');
    if (length == 0 || text[length - 1] != ' ')
        QV_FUZZ_CHECK(fused == StringA(text));
    return 0;
}
