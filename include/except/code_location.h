// code_location.h - the "line N of dir/file::Class::Method()" text that names a failing site.
//
// A location is built only when something fails, so the work of shortening the path and the
// compiler's function signature happens on the failure path alone. QV_HERE builds one for the
// current line.
#pragma once

#include <cstddef>

/// A fixed 512-character text naming a source site; copied by value into exceptions and reports.
struct TCodeLocation {
    static constexpr std::size_t capacity = 512; ///< field size including the terminator
    char text[capacity];                         ///< "line %i of %s::%s()", zero-terminated

    TCodeLocation() { text[0] = 0; } ///< empty
    /// file: the source path; function: "Class::Method" or a compiler signature to be trimmed.
    TCodeLocation(const char* file, const char* function, int line);

    const char* c_str() const { return text; } ///< the text
};

namespace Except {

/// Shortens a compiler signature ("bool A::B<T>::f(int) [with T = char]") to "A::B<char>::f".
/// Writes at most size-1 characters and a terminator into out.
void TrimFunctionName(const char* signature, char* out, std::size_t size);

/// Applies the location path rules: ".." folding, then the last two components. Returns out.
const char* ShortenSourcePath(const char* path, char* out, std::size_t size);

} // namespace Except

#define QV_HERE (::TCodeLocation(__FILE__, __PRETTY_FUNCTION__, __LINE__))

/// A source site as the compiler names it, for code that names its site on every call but needs
/// the text only when something fails (a guarded handler call, a lock that records its holder):
/// making one stores three values, Location builds the text. Its texts are static strings.
struct TCodeSite {
    const char* file = "";     ///< the source path
    const char* function = ""; ///< "Class::Method" or a compiler signature
    int line = 0;

    TCodeLocation Location() const { return TCodeLocation(file, function, line); } ///< the text
};

#define QV_SITE (::TCodeSite{__FILE__, __PRETTY_FUNCTION__, __LINE__})
