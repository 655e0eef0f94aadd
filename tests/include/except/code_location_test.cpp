// Tests of code-location texts: path shortening with ".." folding and function-name trimming.
#include <gtest/gtest.h>

#include <string>

#include "include/except/code_location.h"

namespace {
// The returned text becomes a std::string while out still exists, so a result that points into the
// buffer does not dangle.
std::string Path(const char* p)
{
    char out[512];
    return Except::ShortenSourcePath(p, out, sizeof out);
}
std::string Name(const char* signature)
{
    char out[512];
    Except::TrimFunctionName(signature, out, sizeof out);
    return out;
}
} // namespace

TEST(CodeLocation, PathShortening)
{
    struct Case { const char* in; const char* out; };
    // Folding comes before shortening, and both separators count. In a\b\c\..\d the ".." removes
    // c, which leaves a\b\d, and the last two parts are b\d.
    const Case cases[] = {
        {"a\\b\\c", "b\\c"},
        {"a\\b\\c\\..\\d", "b\\d"},
        {"a/b\\..\\c\\d", "c\\d"},
        {"file.cpp", "file.cpp"},
        {"dir/file.cpp", "dir/file.cpp"},
        {"/work/include/interface/serializable.h", "interface/serializable.h"},
        {"a/b/c/d/../../e/f", "e/f"},
        {"x/../y/z", "y/z"},
        {"../top/file", "top/file"},
        {"a/b/..", "b/.."}, // ".." without a following separator stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(Path(c.in), c.out) << c.in;
}

TEST(CodeLocation, FunctionNameTrimming)
{
    struct Case { const char* in; const char* out; };
    // Return type, parameter list and trailing const go. A "[with T = char; ...]" tail is used
    // before it is dropped: its value replaces T inside the name. After the keyword operator, the
    // symbol or type belongs to the name, so operator() keeps its own parentheses.
    const Case cases[] = {
        {"bool IReadStream::ReadSize(uint32_t&)", "IReadStream::ReadSize"},
        {"bool System::RecursiveMutex::tryLock()", "System::RecursiveMutex::tryLock"},
        {"static T* StringTemplate<T>::AllocData(uint64_t) [with T = char; uint64_t = long unsigned int]",
         "StringTemplate<char>::AllocData"},
        {"StringTemplate<T>::StringTemplate(const T*) [with T = char16_t]", "StringTemplate<char16_t>::StringTemplate"},
        {"bool DeserializeFromMemory(SerializableObject&, const void*, ISerializable::serial_size_t, bool)",
         "DeserializeFromMemory"},
        {"const char* Except::Exception::what() const", "Except::Exception::what"},
        {"void Foo::operator()(int)", "Foo::operator()"},
        {"bool Bar::operator<(const Bar&) const", "Bar::operator<"},
        {"main", "main"},
        // Names that merely end in "operator" are no operator keyword.
        {"void Lexer::read_operator()", "Lexer::read_operator"},
        {"binary_operator Lexer::next_operator(int)", "Lexer::next_operator"},
        {"Foo::operator bool() const", "Foo::operator bool"},
        {"bool Bar::operator>>(int)", "Bar::operator>>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Name(c.in), c.out) << c.in;
}

TEST(CodeLocation, FullText)
{
    // The path is shortened and the name trimmed as in the tables above; "()" is then put back
    // after the bare name.
    TCodeLocation loc("x/include/interface/serializable.h", "bool DeserializeFromMemory(SerializableObject&)", 145);
    EXPECT_STREQ(loc.text, "line 145 of interface/serializable.h::DeserializeFromMemory()");
    std::string longName(700, 'n');
    TCodeLocation big("a/b", longName.c_str(), 1);
    EXPECT_EQ(std::string(big.text).size(), 511u); // cut, terminated, never overrun
}
