// Tests of the exception family: what() texts and type paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/except/exception.h"
#include "include/string/str_class.h"

namespace {
TCodeLocation Site() { return TCodeLocation("src/io/reader", "Reader::Open", 12); }
// A string object whose c_str() is null, a different case from a null const char* argument.
struct NoText : IString<char> {
    const char* c_str() const override { return nullptr; }
};
} // namespace

TEST(ExceptionText, WithAndWithoutLocation)
{
    EXPECT_STREQ(Except::Exception("disk gone").what(), "disk gone");
    // The cast gives the null the type const char*, which selects the plain text constructor. A
    // null there yields the stock text instead of an empty one.
    EXPECT_STREQ(Except::Exception(static_cast<const char*>(nullptr)).what(), "Unknown exception");
    EXPECT_STREQ(Except::Exception(Site(), "disk gone").what(), "line 12 of io/reader::Reader::Open(): disk gone");
    EXPECT_STREQ(Except::Exception(Site(), static_cast<const char*>(nullptr)).what(),
                 "line 12 of io/reader::Reader::Open(): Unknown exception");
    EXPECT_STREQ(Except::Exception(Site(), StringA("narrow")).what(), "line 12 of io/reader::Reader::Open(): narrow");
    // A null inside a string object counts as empty text: nothing follows the colon and the stock
    // text is not used.
    EXPECT_STREQ(Except::Exception(Site(), NoText()).what(), "line 12 of io/reader::Reader::Open(): ");
    // U+00E9 has no ASCII form and shows up as a single '?', while the w passes through.
    const char16_t wide[] = {u'w', 0x00E9, 0};
    EXPECT_STREQ(Except::IO::ParameterFault(Site(), StringW(wide)).what(), "line 12 of io/reader::Reader::Open(): w?");
}

TEST(ExceptionText, CopyKeepsEverything)
{
    // A derived class is used so that the type path is checked on the copy too, next to location
    // and text.
    Except::IO::DriveAccess::DataWriteFault original(Site(), "full");
    Except::IO::DriveAccess::DataWriteFault copy(original);
    EXPECT_TRUE(copy.HasLocation());
    EXPECT_STREQ(copy.what(), "line 12 of io/reader::Reader::Open(): full");
    EXPECT_STREQ(copy.GetTypePath().text, "Except/DataWriteFault");
}

TEST(ExceptionText, OverlongTextIsCutNotOverrun)
{
    std::string big(20000, 'm');
    Except::Exception e(Site(), big.c_str());
    // With a location the text is composed and cut at 16383 characters, prefix included.
    EXPECT_EQ(std::strlen(e.what()), 16383u);
    // Without a location all 20000 characters survive. The std::string is built before the
    // temporary exception dies at the end of the statement.
    EXPECT_EQ(std::string(Except::Exception(big.c_str()).what()), big);
}

TEST(ExceptionTypePath, AllFifteenClasses)
{
    // The reference to the base keeps the object's real class; storing an Exception by value would
    // slice it and every row would report "Except".
    struct Case { const Except::Exception& e; const char* path; };
    const Except::Exception base("x");
    const Except::Program::ParameterFault a("x");
    const Except::Program::DataConsistencyFault b("x");
    const Except::Program::FunctionalityNotImplemented c("x");
    const Except::Program::UniquenessViolation d("x");
    const Except::Program::UnsupportedRequest e("x");
    const Except::IO::ParameterFault f("x");
    const Except::IO::StructureCompositionFault g("x");
    const Except::IO::DriveAccess::DataReadFault h("x");
    const Except::IO::DriveAccess::DataWriteFault i("x");
    const Except::IO::DriveAccess::FileFormatFault j("x");
    const Except::IO::DriveAccess::FileOpenFault k("x");
    const Except::Renderer::GeneralFault l("x");
    const Except::Renderer::TextureTransfer::GeneralFault m("x");
    const Except::Renderer::TextureTransfer::ParameterFault n("x");
    // Inner namespaces leave no trace in the path: Program::ParameterFault and IO::ParameterFault
    // both read "Except/ParameterFault", so the path alone cannot tell them apart.
    const Case cases[] = {
        {base, "Except"},
        {a, "Except/ParameterFault"},
        {b, "Except/DataConsistencyFault"},
        {c, "Except/FunctionalityNotImplemented"},
        {d, "Except/UniquenessViolation"},
        {e, "Except/UnsupportedRequest"},
        {f, "Except/ParameterFault"},
        {g, "Except/StructureCompositionFault"},
        {h, "Except/DataReadFault"},
        {i, "Except/DataWriteFault"},
        {j, "Except/FileFormatFault"},
        {k, "Except/FileOpenFault"},
        {l, "Except/GeneralFault"},
        {m, "Except/GeneralFault"},
        {n, "Except/ParameterFault"},
    };
    for (const Case& cs : cases) {
        EXPECT_STREQ(cs.e.GetTypePath().text, cs.path);
        EXPECT_EQ(cs.e.GetTypePath().length, std::strlen(cs.path));
    }
    // "Except/" has 7 characters and "ParameterFault" 14; the terminator is not counted.
    EXPECT_EQ(a.GetTypePath().length, 21u);
    EXPECT_EQ(&a.GetTypePath(), &Except::Program::ParameterFault::StaticTypePath()); // built once
    try {
        throw Except::IO::DriveAccess::FileOpenFault(Site(), "missing");
    } catch (const Except::Exception& caught) {
        EXPECT_STREQ(caught.GetTypePath().text, "Except/FileOpenFault");
    }
}

TEST(ExceptionTypePath, SuffixIsCutAt511)
{
    std::string longSuffix(600, 's');
    // "Except" plus the separator takes 7 characters, so 504 of the 600 s's remain.
    Except::TTypePath p(Except::Exception::StaticTypePath(), longSuffix.c_str());
    EXPECT_EQ(p.length, 511u);
    EXPECT_EQ(std::strlen(p.text), 511u);
    // A null suffix adds neither text nor separator.
    Except::TTypePath same(Except::Exception::StaticTypePath(), nullptr);
    EXPECT_STREQ(same.text, "Except");
}
