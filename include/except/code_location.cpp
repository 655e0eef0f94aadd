// code_location.cpp - building the text of a TCodeLocation.
#include "include/except/code_location.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Except {

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

const char* ShortenSourcePath(const char* path, char* out, std::size_t size)
{
    // Step 1: copy at most 510 characters, folding "<component>/../" away as it is copied.
    char work[512];
    std::size_t n = 0;
    std::size_t componentStart = 0; // where the component now being copied began in work
    for (const char* p = path ? path : ""; *p && n < 510; ++p) {
        char c = *p;
        if (IsSeparator(c)) {
            bool dotdot = n - componentStart == 2 && work[componentStart] == '.' &&
                          work[componentStart + 1] == '.';
            if (dotdot) {
                // Drop "..", this separator, and the component before it (with its separator
                // kept: copying resumes right after the separator that preceded it).
                std::size_t cut = componentStart; // position just after previous separator
                if (cut > 0) {
                    std::size_t prev = cut - 1;   // the separator before ".."
                    while (prev > 0 && !IsSeparator(work[prev - 1]))
                        --prev;
                    cut = prev;
                }
                n = cut;
                componentStart = n;
                continue;
            }
            work[n++] = c;
            componentStart = n;
            continue;
        }
        work[n++] = c;
    }
    work[n] = 0;

    // Step 2: keep the text after the second-to-last separator.
    int seen = 0;
    std::size_t keepFrom = 0;
    for (std::size_t i = n; i > 0; --i) {
        if (IsSeparator(work[i - 1]) && ++seen == 2) {
            keepFrom = i;
            break;
        }
    }
    std::snprintf(out, size, "%s", work + keepFrom);
    return out;
}

static bool IsWordChar(char c)
{
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True when s[0, end) ends with text that begins with the whole word "operator" (so that a name
// such as "read_operator" is not taken for the keyword).
static bool EndsWithOperator(std::string_view s, std::size_t end, std::string_view text)
{
    if (end < text.size() || s.substr(end - text.size(), text.size()) != text)
        return false;
    const std::size_t start = end - text.size();
    return start == 0 || !IsWordChar(s[start - 1]);
}

// Finds the '(' that opens the parameter list: the last '(' at template depth 0 that is not part
// of "operator()" and not inside the trailing "[with ...]" note.
static std::size_t FindParameterList(std::string_view s)
{
    int angle = 0, paren = 0;
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<') {
            // "operator<" and "operator<<" are names, not template brackets.
            if (EndsWithOperator(s, i, "operator") || EndsWithOperator(s, i, "operator<")) continue;
            ++angle;
        } else if (c == '>') {
            if (i >= 1 && s[i - 1] == '-') continue; // "operator->"
            if (EndsWithOperator(s, i, "operator") || EndsWithOperator(s, i, "operator>")) continue;
            if (angle > 0) --angle;
        } else if (c == '(') {
            if (angle == 0 && paren == 0) {
                if (EndsWithOperator(s, i, "operator") && i + 1 < s.size() && s[i + 1] == ')') {
                    ++i; // skip "()" of operator()
                    continue;
                }
                if (found == std::string_view::npos)
                    found = i;
            }
            ++paren;
        } else if (c == ')') {
            if (paren > 0) --paren;
        }
    }
    return found;
}

void TrimFunctionName(const char* signature, char* out, std::size_t size)
{
    if (size == 0)
        return;
    // clang spells an unnamed namespace "(anonymous namespace)", g++ "{anonymous}": reports read
    // the same whichever compiler built the program.
    std::string spelled = signature ? signature : "";
    for (std::size_t at; (at = spelled.find("(anonymous namespace)")) != std::string::npos;)
        spelled.replace(at, 21, "{anonymous}");
    std::string_view sig = spelled;

    // Template arguments that the compiler lists after the signature: "[with T = char; N = 5]".
    std::vector<std::pair<std::string, std::string>> bindings;
    std::size_t with = sig.rfind(" [with ");
    if (with != std::string_view::npos && sig.back() == ']') {
        std::string_view list = sig.substr(with + 7, sig.size() - with - 8);
        int depth = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= list.size(); ++i) {
            char c = i < list.size() ? list[i] : ';';
            if (c == '<' || c == '(' || c == '[') ++depth;
            else if (c == '>' || c == ')' || c == ']') --depth;
            else if (c == ';' && depth == 0) {
                std::string_view item = list.substr(start, i - start);
                while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
                std::size_t eq = item.find(" = ");
                if (eq != std::string_view::npos)
                    bindings.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 3)));
                start = i + 1;
            }
        }
        sig = sig.substr(0, with);
    }

    std::size_t paren = FindParameterList(sig);
    std::string_view head = paren == std::string_view::npos ? sig : sig.substr(0, paren);

    // The return type ends at the last blank outside template brackets.
    int angle = 0;
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<') ++angle;
        else if (c == '>') { if (angle > 0) --angle; }
        else if (c == ' ' && angle == 0) {
            // "operator new", "operator delete" and conversion operators keep their blank.
            if (EndsWithOperator(head, i, "operator")) continue;
            nameStart = i + 1;
        }
    }
    std::string_view name = head.substr(nameStart);
    while (!name.empty() && (name.front() == '*' || name.front() == '&'))
        name.remove_prefix(1);

    // Substitute whole-word template parameters by their arguments.
    std::string result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char c = name[i];
        bool wordChar = (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        if (!wordChar) {
            result += c;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < name.size() && (name[j] == '_' || (name[j] >= 'a' && name[j] <= 'z') ||
                                   (name[j] >= 'A' && name[j] <= 'Z') || (name[j] >= '0' && name[j] <= '9')))
            ++j;
        std::string_view word = name.substr(i, j - i);
        const std::string* replacement = nullptr;
        for (auto& b : bindings)
            if (b.first == word) replacement = &b.second;
        if (replacement) result += *replacement;
        else result.append(word);
        i = j;
    }
    std::snprintf(out, size, "%s", result.c_str());
}

} // namespace Except

TCodeLocation::TCodeLocation(const char* file, const char* function, int line)
{
    char path[512];
    char name[512];
    Except::ShortenSourcePath(file, path, sizeof path);
    Except::TrimFunctionName(function, name, sizeof name);
    // snprintf cuts a text that does not fit the field and always terminates it.
    std::snprintf(text, capacity, "line %i of %s::%s()", line, path, name);
}
