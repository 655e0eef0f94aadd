// xml_test.cpp - XML documents: the reader's edge cases as a table of inputs and trees or exact
// errors, the writer's exact output, file failures and a save/load round trip.
#include "include/io/xml.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/except/exception.h"

namespace {

/// name(attr=value,...)"text"{children}~"tail", each part only when present.
std::string Describe(const XML::Node& n)
{
    // For an element a with the text t, an empty child b and then u, the result is a"t"{b~"u"}:
    // text behind an element is kept as that element's tail, so u stands with b and not with a.
    std::string s(n.name.data, n.name.length);
    if (n.attributes.IsNotEmpty()) {
        s += "(";
        bool first = true;
        for (const XML::TAttribute& a : n.attributes) {
            s += (first ? "" : ",") + std::string(a.name.data, a.name.length) + "=" +
                 std::string(a.value.data, a.value.length);
            first = false;
        }
        s += ")";
    }
    if (n.text.IsNotEmpty())
        s += "\"" + std::string(n.text.data, n.text.length) + "\"";
    if (n.children.IsNotEmpty()) {
        s += "{";
        for (std::uint64_t i = 0; i < n.children.Count(); ++i)
            s += (i ? "," : "") + Describe(n.children[i]);
        s += "}";
    }
    if (n.tail.IsNotEmpty())
        s += "~\"" + std::string(n.tail.data, n.tail.length) + "\"";
    return s;
}

Array<char> TextArray(const std::string& text)
{
    Array<char> a(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i)
        a[i] = text[i];
    a[text.size()] = 0;
    return a;
}

// Tree means the input loads, Format that it throws a FileFormatFault, Structure that it throws a
// StructureCompositionFault.
enum class Kind { Tree, Format, Structure };

struct ParseCase {
    const char* name;
    std::string input;
    Kind kind;
    std::string expected; ///< the tree (Describe) or the exact message
};

TEST(XmlReader, EdgeCases)
{
    std::string deep, deepClosed;
    // 1001 open tags exceed the limit of 1000, and that error must come before the one about
    // elements left open at the end.
    for (int i = 0; i < 1001; ++i)
        deep += "<a>";
    // Built from the inside out, so the result is 1000 properly closed levels.
    for (int i = 0; i < 1000; ++i)
        deepClosed = "<a>" + deepClosed + "</a>";
    // An unknown entity such as &zz; stays as written, but an & without a closing semicolon cuts
    // the value there: ab&cd gives ab. The three characters a&b are too short to be decoded and
    // pass unchanged. The UTF-8 pair C3 A9 becomes the single byte E9, from 3 shifted left by 6
    // (C0) plus 29 hex. An overlong or three-byte sequence ends the value, while the attributes
    // after it are still read.
    const std::vector<ParseCase> cases = {
        {"text and tail", "<a x='1' y='2'>t<b/>u</a>", Kind::Tree, "a(x=1,y=2)\"t\"{b~\"u\"}"},
        {"empty-element tag", "<a/>", Kind::Tree, "a"},
        {"empty-element tag with blank", "<a />", Kind::Tree, "a"},
        {"slash after an attribute", "<a><b v=\"1\"/><c v='2' /></a>", Kind::Tree, "a{b(v=1),c(v=2)}"},
        {"end tag of another name closes nothing", "<a>x</b>y</a>", Kind::Tree, "a\"x\"~\"y\""},
        {"entities", "<a v=\"&lt;&amp;&zz;\"/>", Kind::Tree, "a(v=<&&zz;)"},
        {"entity without end drops the rest", "<a v=\"ab&cd\"/>", Kind::Tree, "a(v=ab)"},
        {"short values are not decoded", "<a v=\"a&b\"/>", Kind::Tree, "a(v=a&b)"},
        {"entities in text", "<a>1 &gt; 0 &quot;&apos;</a>", Kind::Tree, "a\"1 > 0 \"'\""},
        {"two-byte UTF-8", "<a v=\"caf\xC3\xA9\"/>", Kind::Tree, "a(v=caf\xE9)"},
        {"overlong pair ends the value", "<a v=\"ab\x80\x80" "cd\" w=\"xy\xC1\xBF" "z\"/>", Kind::Tree, "a(v=ab,w=xy)"},
        {"three-byte UTF-8 ends the value", "<a v=\"ab\xE2\x82\xAC" "cd\"/>", Kind::Tree, "a(v=ab)"},
        {"8-bit declaration, any case", "<?xml version=\"1.0\" encoding='iso-8859-1'?><a v=\"caf\xE9\"/>", Kind::Tree,
         "a(v=caf\xE9)"},
        {"UTF-8 name decoded", "<caf\xC3\xA9/>", Kind::Tree, "caf\xE9"},
        {"comments skipped, text joined", "<a>x<!-- <b/> -->y</a>", Kind::Tree, "a\"xy\""},
        {"a later top-level element merges into the root", "<a x=\"1\"/><b y=\"2\">t</b>", Kind::Tree, "b(x=1,y=2)\"t\""},
        {"repeated attribute keeps its place", "<a x=\"1\" y=\"2\" x=\"3\"/>", Kind::Tree, "a(x=3,y=2)"},
        {"data after the last tag dropped", "lead<a/>mid<!---->end", Kind::Tree, "a~\"mid\""},
        {"unquoted value", "<a v=1>t</a>", Kind::Tree, "a(v=1)\"t\""},
        {"nesting at the cap", deepClosed, Kind::Tree, ""},
        {"empty text", "", Kind::Tree, "root"},
        {"open element at the end", "<a><b></b>", Kind::Format, "XML: Did not return to root level at end of file"},
        {"open element with trailing text", "<a>text", Kind::Format, "XML: Did not return to root level at end of file"},
        {"declaration without encoding", "<?xml version=\"1.0\"?><a/>", Kind::Format, "XML: Missing encoding"},
        {"encoding after the declaration", "<?xml?><a encoding=\"UTF-8\"/>", Kind::Format, "XML: Missing encoding"},
        {"unknown encoding", "<?xml encoding=\"KOI8-R\"?><a/>", Kind::Structure, "XML: Unsupported encoding encountered: 'KOI8-R'"},
        {"encoding without '='", "<?xml encoding \"UTF-8\"?><a/>", Kind::Format, "XML: Encoding assignment broken"},
        {"encoding without quote", "<?xml encoding=UTF-8?><a/>", Kind::Format, "XML: Encoding assignment broken"},
        {"encoding value never closed", "<?xml encoding=\"UTF-8?><a/>", Kind::Format, "XML: Encoding assignment broken"},
        {"declaration without '>'", "<?xml encoding=\"UTF-8\"", Kind::Format, "XML: Cannot find enclosing '>' character to '<?...'"},
        {"comment without end", "<a><!-- x", Kind::Format, "XML: Cannot find enclosing '-->' character to '<!--...'"},
        {"end tag without '>'", "<a></a", Kind::Format, "XML: Cannot find enclosing '>' character to '</...'"},
        {"start tag without '>'", "<a x=\"1\" ", Kind::Format, "XML: Cannot find enclosing '>' character to '<...'"},
        {"attribute without '='", "<a x></a>", Kind::Format, "XML: Cannot find assignment operator '=' for attribute 'x'"},
        {"attribute without value", "<a x= ", Kind::Format, "XML: Missing attribute value of attribute 'x'"},
        {"value at the very end", "<a x=\"1\"", Kind::Format, "XML: Missing attribute value of attribute 'x'"},
        {"value quote never closed", "<a v='x\"/>", Kind::Format, "XML: Missing attribute value of attribute 'v'"},
        {"nesting beyond the cap", deep, Kind::Format, "XML: Elements nested deeper than 1000 levels"},
    };
    for (const ParseCase& k : cases) {
        SCOPED_TRACE(k.name);
        XML::Container doc;
        // A new container is named xml and a cleared one root; clearing gives every case the same
        // start, which the empty text leaves in place.
        doc.Clear();
        try {
            doc.LoadFromCharArray(TextArray(k.input));
            // Reached when loading did not throw, so a case that expects an error fails here. An
            // exception of another type than the two caught ends the test as a failure.
            ASSERT_EQ(k.kind, Kind::Tree) << "no exception";
            // The 1000-level case leaves its tree empty in the table: loading without an exception
            // is all it asks.
            if (!k.expected.empty()) {
                EXPECT_EQ(Describe(doc), k.expected);
            }
        } catch (const Except::IO::DriveAccess::FileFormatFault& e) {
            EXPECT_EQ(k.kind, Kind::Format);
            EXPECT_STREQ(e.what(), k.expected.c_str());
            EXPECT_FALSE(e.HasLocation());
        } catch (const Except::IO::StructureCompositionFault& e) {
            EXPECT_EQ(k.kind, Kind::Structure);
            EXPECT_STREQ(e.what(), k.expected.c_str());
        }
        if (k.kind != Kind::Tree) {
            // A failed load leaves nothing half-read behind.
            EXPECT_EQ(Describe(doc), "root");
        }
    }
}

TEST(XmlReader, TextEndsAtTheFirstZeroOrTheArrayEnd)
{
    XML::Container doc;
    // The length keeps the zero inside the literal. The b behind it is never closed, so reading
    // past the zero would throw.
    const std::string text("<a/>\0<b>", 8);
    Array<char> a(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        a[i] = text[i];
    doc.LoadFromCharArray(a);
    EXPECT_EQ(Describe(doc), "a");
    // Four characters fill the array with no room for a zero, so the end of the array has to stop
    // the reader.
    Array<char> unterminated(4);
    for (int i = 0; i < 4; ++i)
        unterminated[i] = "<c/>"[i];
    // Loading again replaces the first document instead of adding to it.
    doc.LoadFromCharArray(unterminated);
    EXPECT_EQ(Describe(doc), "c");
}

TEST(XmlReader, ManyAttributesKeepOrderAndAreFound)
{
    // The attribute named k and a number holds 7 times that number, so k57 is 399 and k100 is the
    // first name not there.
    std::string text = "<a";
    for (int i = 0; i < 100; ++i)
        text += " k" + std::to_string(i) + "=\"" + std::to_string(i * 7) + "\"";
    text += "/>";
    XML::Container doc;
    doc.LoadFromCharArray(TextArray(text));
    ASSERT_EQ(doc.attributes.Count(), 100u);
    int i = 0;
    // Iteration follows the order of entry, whatever the index behind Lookup does.
    for (const XML::TAttribute& a : doc.attributes) {
        EXPECT_EQ(std::string(a.name.data), "k" + std::to_string(i));
        ++i;
    }
    ASSERT_NE(doc.attributes.Lookup("k57"), nullptr);
    EXPECT_EQ(std::string(doc.attributes.Lookup("k57")->value.data), "399");
    EXPECT_EQ(doc.attributes.Lookup("k100"), nullptr);
    // The cast picks the overload for character pointers; a null name finds nothing.
    EXPECT_EQ(doc.attributes.Lookup(static_cast<const char*>(nullptr)), nullptr);
}

TEST(XmlContainer, NewAndCleared)
{
    XML::Container doc;
    EXPECT_EQ(Describe(doc), "xml");
    EXPECT_EQ(doc.encoding, 0);
    // Four attributes push the index beyond a capacity of 4, so that Clear has something to
    // shrink. ANSI selects the 8-bit encoding, stored as 1; UTF-8 is 0.
    doc.LoadFromCharArray(TextArray("<?xml encoding=\"ANSI\"?><a x=\"1\" y=\"2\" z=\"3\" w=\"4\">t<b/></a>~"));
    EXPECT_EQ(doc.encoding, 1);
    EXPECT_GT(doc.attributes.GetIndex().Capacity(), 4u);
    doc.Clear();
    EXPECT_EQ(Describe(doc), "root");
    EXPECT_EQ(doc.children.Capacity(), 0u);
    EXPECT_EQ(doc.attributes.GetIndex().Capacity(), 4u);
    EXPECT_EQ(doc.attributes.GetIndex().Count(), 0u);
    EXPECT_EQ(doc.encoding, 1); // kept
}

TEST(XmlCreateIn, BuildsPaths)
{
    XML::Container doc;
    // The path starts below the context, and its last piece becomes the new element that is
    // returned.
    XML::Node* port = XML::createIn(&doc, "server/port", "4000");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(std::string(port->text.data), "4000");
    XML::createIn(&doc, "server/port", "4001"); // the leaf is always new, the path reused
    XML::createIn(&doc, "a//b", "x");           // an empty piece names an element too
    // a//b has the pieces a, an empty one and b, which gives the element without a name around b.
    EXPECT_EQ(Describe(doc), "xml{server{port\"4000\",port\"4001\"},a{{b\"x\"}}}");
    try {
        // An empty piece inside a path is accepted, but an empty path is refused.
        XML::createIn(&doc, "", "x");
        ADD_FAILURE() << "no exception";
    } catch (const Except::IO::ParameterFault& e) {
        EXPECT_STREQ(e.what(), "Trying to create empty XML segment");
    }
}

// gtest runs suites whose names end in DeathTest first, before other tests can have started
// threads.
TEST(XmlCreateInDeathTest, NullContextIsFatal)
{
    EXPECT_DEATH(XML::createIn(nullptr, "a", "b"), "\\[context\\] evaluates to NULL");
}

class XmlFileTest : public FileSystemTest::TempFolderTest {
protected:
    StringW PathOf(const std::string& name) const { return StringW((root / name).string().c_str()); }
    std::string ReadFile(const std::string& name) const
    {
        std::ifstream in(root / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteFile(const std::string& name, const std::string& content) const
    {
        std::ofstream(root / name, std::ios::binary) << content;
    }

};

/// A document with every kind of content the writer treats differently.
void BuildSample(XML::Container& doc)
{
    doc.name = " settings ";
    // The key passed to Enter and the name stored in the entry are set separately; the next line
    // finds the entry by its key.
    doc.attributes.Enter("version").name = "version";
    doc.attributes.Lookup("version")->value = "2";
    XML::createIn(&doc, "server/port", "4000");
    XML::createIn(&doc, "server/name", "a<b & \"c\" 'd'");
    // An empty text gives an empty-element tag, whereas the text of blanks below gives a start and
    // an end tag with nothing between.
    XML::createIn(&doc, "empty", "");
    XML::createIn(&doc, "blank", "  \t ");
    // Text with line breaks goes on lines of its own, each trimmed and indented one level deeper;
    // empty lines are dropped, leaving two.
    XML::createIn(&doc, "multi", "line one\r\n  line two  \n\n");
    // The tail is written after the element at the same indentation, split and trimmed in the same
    // way.
    XML::createIn(&doc, "caf\xE9", "caf\xE9")->tail = "  after \n  more ";
}

TEST_F(XmlFileTest, WriterGoldenOutput)
{
    XML::Container doc;
    BuildSample(doc);
    XML::createIn(&doc, "l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/l12/l13/l14/l15/l16/l17/l18", "deep");
    doc.SaveToFile(PathOf("out.xml"));
    std::string deepLines;
    // The innermost element has its text and end tag on one line; the others close in the second
    // loop, from 17 outwards.
    for (int d = 1; d <= 18; ++d)
        deepLines += std::string(d, '\t') + "<l" + std::to_string(d) + ">" + (d == 18 ? "deep</l18>\r\n" : "\r\n");
    for (int d = 17; d >= 1; --d)
        deepLines += std::string(d, '\t') + "</l" + std::to_string(d) + ">\r\n";
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<settings version=\"2\">\r\n"
        "\t<server>\r\n"
        "\t\t<port>4000</port>\r\n"
        "\t\t<name>a&lt;b &amp; &quot;c&quot; &apos;d&apos;</name>\r\n"
        "\t</server>\r\n"
        "\t<empty />\r\n"
        "\t<blank></blank>\r\n"
        "\t<multi>\r\n"
        "\t\tline one\r\n"
        "\t\tline two\r\n"
        "\t</multi>\r\n"
        "\t<caf\xC3\xA9>caf\xC3\xA9</caf\xC3\xA9>\r\n"
        "\tafter\r\n"
        "\tmore\r\n" +
        deepLines + "</settings>\r\n";
    EXPECT_EQ(ReadFile("out.xml"), expected);
    EXPECT_EQ(std::string(doc.name.data), "settings"); // trimmed in place
}

TEST_F(XmlFileTest, EightBitDeclaration)
{
    XML::Container doc;
    // 1 writes the characters as single bytes: E9 stays E9, where UTF-8 output has C3 A9.
    doc.encoding = 1;
    doc.name = "a";
    doc.text = "caf\xE9";
    doc.SaveToFile(PathOf("ansi.xml"));
    EXPECT_EQ(ReadFile("ansi.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<a>caf\xE9</a>\r\n");
}

TEST_F(XmlFileTest, SaveLoadRoundTrip)
{
    XML::Container doc;
    BuildSample(doc);
    doc.SaveToFile(PathOf("round.xml"));
    XML::Container loaded;
    loaded.LoadFromFile(PathOf("round.xml"));
    // Only whitespace changes: compare the trimmed non-empty lines of every text and tail.
    std::function<std::string(const XML::Node&)> content = [&](const XML::Node& n) {
        auto lines = [](const StringA& s) {
            std::string out, line;
            // Runs one step past the last character so that a final line without a break is taken
            // too; the length test comes first, so that step reads no character.
            for (std::uint64_t i = 0; i <= s.length; ++i) {
                if (i == s.length || s.data[i] == '\r' || s.data[i] == '\n') {
                    // Copied into a string within the statement, because the trimmed temporary is
                    // gone after it.
                    const std::string t = StringA(line.c_str()).Trimmed().data;
                    // For the "multi" text this yields "line one|line two|", the same as for the
                    // indented lines that come back from the file.
                    if (!t.empty())
                        out += t + "|";
                    line.clear();
                } else {
                    line += s.data[i];
                }
            }
            return out;
        };
        std::string r = std::string(n.name.data) + "(";
        for (const XML::TAttribute& a : n.attributes)
            r += std::string(a.name.data) + "=" + a.value.data + ",";
        r += ")[" + lines(n.text) + "]{";
        for (std::uint64_t i = 0; i < n.children.Count(); ++i)
            r += content(n.children[i]);
        return r + "}~[" + lines(n.tail) + "]";
    };
    // Saving trimmed the document's name in place, so both sides say "settings". Taking
    // content(doc) before the save would differ in the blanks.
    EXPECT_EQ(content(loaded), content(doc));
    EXPECT_EQ(loaded.encoding, 0);
}

TEST_F(XmlFileTest, FolderIsRefusedWithTheSystemsExceptionAndNoDescriptorLeft)
{
    // Linux lets a folder be opened for reading, so the refusal may come after a descriptor exists
    // and has to release it.
    std::filesystem::create_directory(root / "folder.xml");
    XML::Container doc;
    const std::size_t before = FileSystemTest::OpenDescriptorCount();
    for (int i = 0; i < 3; ++i) {
        try {
            doc.LoadFromFile(PathOf("folder.xml"));
            ADD_FAILURE() << "no exception";
        } catch (const Except::IO::DriveAccess::FileOpenFault& e) {
            EXPECT_EQ(std::string(e.what()), "XML: Unable to open file '" + (root / "folder.xml").string() + "'");
        }
    }
    EXPECT_EQ(FileSystemTest::OpenDescriptorCount(), before);
}

TEST_F(XmlFileTest, FileFailures)
{
    XML::Container doc;
    doc.name = "a";
    try {
        doc.LoadFromFile(PathOf("missing.xml"));
        ADD_FAILURE() << "no exception";
    } catch (const Except::IO::DriveAccess::FileOpenFault& e) {
        EXPECT_EQ(std::string(e.what()), "XML: Unable to open file '" + (root / "missing.xml").string() + "'");
    }
    EXPECT_EQ(std::string(doc.name.data), "a"); // not opened: nothing changed

    try {
        doc.SaveToFile(PathOf("no-such-folder/out.xml"));
        ADD_FAILURE() << "no exception";
    } catch (const Except::IO::DriveAccess::FileOpenFault& e) {
        EXPECT_TRUE(e.HasLocation());
        EXPECT_EQ(std::string(e.Message()), "XML: Unable to open file '" + (root / "no-such-folder/out.xml").string() + "' for output");
    }

    if (std::filesystem::exists("/dev/full")) {
        EXPECT_THROW(doc.SaveToFile(StringW("/dev/full")), Except::IO::DriveAccess::DataWriteFault);
    }

    // 7 is neither of the two known encodings. It is noticed when the name of the encoding is due,
    // so the file already holds the declaration up to the opening quote.
    doc.encoding = 7;
    try {
        doc.SaveToFile(PathOf("bad.xml"));
        ADD_FAILURE() << "no exception";
    } catch (const Except::Program::DataConsistencyFault& e) {
        EXPECT_TRUE(e.HasLocation());
        EXPECT_STREQ(e.Message(), "XML: Unsupported encoding for export");
    }
    EXPECT_EQ(ReadFile("bad.xml"), "<?xml version=\"1.0\" encoding=\"");

    // Back to a valid encoding, so that the next save gets as far as the element without a name.
    doc.encoding = 0;
    // The element is made under a valid name and then renamed to blanks, which trimming turns into
    // nothing.
    XML::createIn(&doc, "ok", "1")->name = "  ";
    try {
        doc.SaveToFile(PathOf("empty-name.xml"));
        ADD_FAILURE() << "no exception";
    } catch (const Except::IO::StructureCompositionFault& e) {
        EXPECT_STREQ(e.what(), "XML: Local entry is empty");
    }
}

TEST_F(XmlFileTest, FailedFileLoadLeavesNothingBehind)
{
    // The settings element is never closed, so the error comes at the end, after server has been
    // read.
    WriteFile("broken.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<settings><server port=\"1\"/>");
    XML::Container doc;
    XML::createIn(&doc, "old", "content");
    EXPECT_THROW(doc.LoadFromFile(PathOf("broken.xml")), Except::IO::DriveAccess::FileFormatFault);
    // Neither the old content nor the elements read before the error may remain, unlike a file
    // that cannot be opened, which changes nothing.
    EXPECT_EQ(Describe(doc), "root");

    // An empty file is no error and gives the cleared document.
    WriteFile("empty.xml", "");
    doc.LoadFromFile(PathOf("empty.xml"));
    EXPECT_EQ(Describe(doc), "root");
}

} // namespace
