// xml.cpp - fuzz target for the XML reader and writer.
//
// Any byte string is parsed as a document: it loads, or it throws an Except exception and the
// container is left cleared. A document that loads and whose names are plain words is saved
// and loaded again, and must keep names, attributes, nesting and the non-blank lines of every
// text and tail (the root's tail lies after the last tag and is not read back by design).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_temp_file.h"
#include "include/except/exception.h"
#include "include/io/xml.h"

namespace {

bool PlainName(const StringA& name)
{
    if (name.IsEmpty())
        return false;
    for (std::uint64_t i = 0; i < name.length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name.data[i]);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.' || c == ':' || c >= 0xA0;
        if (!ok)
            return false;
    }
    return true;
}

bool AllPlain(const XML::Node& n)
{
    if (!PlainName(n.name))
        return false;
    for (const XML::TAttribute& a : n.attributes)
        if (!PlainName(a.name))
            return false;
    for (std::uint64_t i = 0; i < n.children.Count(); ++i)
        if (!AllPlain(n.children[i]))
            return false;
    return true;
}

/// The trimmed non-empty lines of a text, each followed by '|'.
std::string Lines(const StringA& s)
{
    std::string out;
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i <= s.length; ++i) {
        if (i == s.length || s.data[i] == '\r' || s.data[i] == '\n') {
            const StringA piece = StringA(s.data + start, i - start).Trimmed();
            if (piece.IsNotEmpty())
                out.append(piece.data, piece.length).append("|");
            start = i + 1;
        }
    }
    return out;
}

std::string Content(const XML::Node& n, bool isRoot)
{
    std::string r(n.name.data, n.name.length);
    r += "(";
    for (const XML::TAttribute& a : n.attributes)
        r.append(a.name.data, a.name.length).append("=").append(a.value.data, a.value.length).append(",");
    r += ")[" + Lines(n.text) + "]{";
    for (std::uint64_t i = 0; i < n.children.Count(); ++i)
        r += Content(n.children[i], false);
    r += "}";
    if (!isRoot)
        r += "~[" + Lines(n.tail) + "]";
    return r;
}

bool IsCleared(const XML::Container& doc)
{
    return doc.name == "root" && doc.text.IsEmpty() && doc.tail.IsEmpty() && doc.children.IsEmpty() &&
           doc.attributes.IsEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFile file("qv_fuzz_xml");
    Array<char> text(size + 1);
    if (size)
        std::memcpy(text.pointer(), data, size);
    text[size] = 0;

    XML::Container doc;
    try {
        doc.LoadFromCharArray(text);
    } catch (const Except::Exception&) {
        QV_FUZZ_CHECK(IsCleared(doc));
        return 0;
    }
    if (!AllPlain(doc))
        return 0;
    doc.SaveToFile(file.Path()); // plain names: nothing here may fail
    XML::Container again;
    again.LoadFromFile(file.Path());
    QV_FUZZ_CHECK(again.encoding == doc.encoding);
    QV_FUZZ_CHECK(Content(again, true) == Content(doc, true));
    return 0;
}
