// twrap.cpp - fuzz target for the help-text wrapper.
//
// For any text: every line is at most 80 characters (the first at most 79), no line holds a tab,
// carriage return or line feed, and the non-whitespace characters of the lines, in order, are
// those of the text (nothing is lost, added or reordered).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "include/string/twrap.h"

namespace {

std::string NonWhitespace(const char* text, std::uint64_t length)
{
    std::string kept;
    for (std::uint64_t i = 0; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            kept += text[i];
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* input = text.c_str(); // the wrapper reads up to the first zero byte
    const auto lines = twrap(input);
    std::string kept;
    for (std::uint64_t i = 0; i < lines.Count(); ++i) {
        const auto& line = lines[i];
        QV_FUZZ_CHECK(line.Length() <= (i == 0 ? 79u : 80u));
        for (std::uint64_t k = 0; k < line.Length(); ++k)
            QV_FUZZ_CHECK(line[k] != '\t' && line[k] != '\r' && line[k] != '\n');
        kept += NonWhitespace(line.c_str(), line.Length());
    }
    QV_FUZZ_CHECK(kept == NonWhitespace(input, std::string(input).size()));
    return 0;
}
