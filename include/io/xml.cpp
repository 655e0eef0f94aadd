// xml.cpp - the one-pass reader, the writer and the path builder of XML documents.
//
// The reader works on a pointer range and never reads past its end: every scan is bounded by
// the end of the text (its first zero byte or the end of the array). Failures are exceptions of
// the Except family; the parse errors carry their message only.
#include "include/io/xml.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "include/except/exception.h"
#include "include/string/conversion.h"
#include "include/string/string_file.h"
#include "platform/stdio_file.h"

namespace XML {

namespace {

using StringA8 = StringTemplate<char>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// First c in [p, end), or null.
const char* Find(const char* p, const char* end, char c)
{
    if (p >= end)
        return nullptr;
    return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

/// First occurrence of the text in [p, end), or null.
const char* FindText(const char* p, const char* end, std::string_view text)
{
    if (p >= end)
        return nullptr;
    const std::string_view range(p, static_cast<std::size_t>(end - p));
    const std::size_t at = range.find(text);
    return at == std::string_view::npos ? nullptr : p + at;
}

bool StartsWith(const char* p, const char* end, std::string_view text)
{
    return static_cast<std::size_t>(end - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
}

/// Where the token starting at p (after blanks) ends: outside quotes at a blank, '=' or '>';
/// a quote opens a section up to the same quote and the token ends right after it.
const char* TokenEnd(const char* start, const char* end)
{
    const char* q = start;
    while (q < end) {
        const char c = *q;
        if (c == '"' || c == '\'') {
            const char* close = Find(q + 1, end, c);
            return close ? close + 1 : end;
        }
        if (IsBlank(c) || c == '=' || c == '>')
            break;
        ++q;
    }
    return q;
}

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p))
        ++p;
    return p;
}

/// Characters from p through the end of the token there (leading blanks included), or 0 when
/// the token is empty or nothing follows it in the text.
std::size_t TokenLength(const char* p, const char* end)
{
    const char* start = SkipBlanks(p, end);
    const char* stop = TokenEnd(start, end);
    if (stop == start || stop >= end)
        return 0;
    return static_cast<std::size_t>(stop - p);
}

/// The token at p: [first, last).
struct Token {
    const char* first; ///< first character after the blanks
    const char* last;  ///< one past its last character
};

Token ReadToken(const char* p, const char* end)
{
    const char* start = SkipBlanks(p, end);
    return Token{start, TokenEnd(start, end)};
}

[[noreturn]] void ThrowUnsupportedEncoding()
{
    throw Except::IO::StructureCompositionFault("XML: Unsupported encoding encountered");
}

[[noreturn]] void ThrowFormat(const char* message)
{
    throw Except::IO::DriveAccess::FileFormatFault(message);
}

/// A name as 8-bit text: UTF-8 converted (encoding 0) or taken as it is (1).
StringA8 Decode(const char* p, std::size_t n, std::int32_t encoding)
{
    if (encoding == 1)
        return StringA8(p, n);
    if (encoding != 0)
        ThrowUnsupportedEncoding();
    StringA8 out;
    if (!StringConversion::Utf8ToAnsi(TStringSpan{p, n}, out))
        throw Except::IO::StructureCompositionFault((StringA8("XML: Error decoding UTF-8 '") + StringA8(p, n) + "'").c_str());
    return out;
}

/// A value: entities replaced and, for UTF-8, two-byte sequences joined; a value of fewer than
/// four characters is decoded as a name (no complete entity fits).
StringA8 DecodeValue(const char* p, std::size_t n, std::int32_t encoding)
{
    if (n < 4)
        return Decode(p, n, encoding);
    if (encoding != 0 && encoding != 1)
        ThrowUnsupportedEncoding();
    thread_local std::string buffer; // reused storage; one per thread, so loads never share it
    buffer.clear();
    const char* end = p + n;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '&') {
            const char* semi = Find(p + 1, end, ';');
            if (!semi)
                break; // an entity without its end: the rest of the value is dropped
            const std::string_view entity(p + 1, static_cast<std::size_t>(semi - p - 1));
            if (entity == "amp")
                buffer += '&';
            else if (entity == "lt")
                buffer += '<';
            else if (entity == "gt")
                buffer += '>';
            else if (entity == "quot")
                buffer += '"';
            else if (entity == "apos")
                buffer += '\'';
            else {
                buffer += '&';
                const StringA8 name = Decode(entity.data(), entity.size(), encoding);
                buffer.append(name.data, name.length);
                buffer += ';';
            }
            p = semi + 1;
        } else if (encoding == 1 || c < 0x80) {
            buffer += static_cast<char>(c);
            ++p;
        } else if ((c & 0x3C) == 0 && p + 1 < end && (c & 2u) != 0) {
            const unsigned char second = static_cast<unsigned char>(p[1]);
            buffer += static_cast<char>(((c & 3u) << 6) | (second & 0x7Fu));
            p += 2;
        } else {
            // Also an overlong pair (a result below 0x80, zero included): a zero character could
            // not be written back into a document, which ends at its first zero.
            break; // a longer sequence, or a lead byte at the end: the rest is dropped
        }
    }
    return StringA8(buffer.data(), buffer.size());
}

/// The encoding value of a declaration's name, compared without regard to case; -1 unknown.
std::int32_t DecodeEncoding(std::string_view name)
{
    struct Entry {
        const char* text;
        std::int32_t encoding;
    };
    static const Entry table[] = {{"UTF-8", 0}, {"ANSI", 1}, {"ISO-8859-1", 1}, {"windows-1252", 1}};
    for (const Entry& e : table) {
        const std::size_t len = std::strlen(e.text);
        if (len != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < len && same; ++i) {
            char a = name[i], b = e.text[i];
            if (a >= 'a' && a <= 'z')
                a = static_cast<char>(a - 'a' + 'A');
            if (b >= 'a' && b <= 'z')
                b = static_cast<char>(b - 'a' + 'A');
            same = a == b;
        }
        if (same)
            return e.encoding;
    }
    return -1;
}

/// Appends the data to target (when there is data).
void AppendText(StringA8& target, const StringA8& data)
{
    if (data.IsNotEmpty())
        target += data;
}

// ---- writing ----

/// Collects the bytes of the document and hands them to the file in large writes.
class Writer {
public:
    Writer(StringFile& f, std::int32_t enc) : file(f), encoding(enc) {}
    ~Writer() = default;

    void Raw(const char* p, std::size_t n)
    {
        out.append(p, n);
        if (out.size() >= 1u << 16)
            Flush();
    }
    void Raw(std::string_view s) { Raw(s.data(), s.size()); }
    void Tabs(std::uint64_t n)
    {
        static const char run[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"; // written in runs of at most 16
        while (n > 0) {
            const std::uint64_t k = n < 16 ? n : 16;
            Raw(run, static_cast<std::size_t>(k));
            n -= k;
        }
    }
    void LineEnd() { Raw("\r\n", 2); }

    /// A name: UTF-8 for encoding 0, its bytes for encoding 1; names are not escaped.
    void Name(const StringA8& name)
    {
        if (encoding == 1) {
            Raw(name.data, name.length);
        } else if (encoding == 0) {
            for (std::uint64_t i = 0; i < name.length; ++i)
                Char(static_cast<unsigned char>(name.data[i]));
        } else {
            ThrowUnsupportedEncoding();
        }
    }
    /// A value with the five special characters escaped.
    void Value(const StringA8& value)
    {
        if (encoding != 0 && encoding != 1)
            ThrowUnsupportedEncoding();
        for (std::uint64_t i = 0; i < value.length; ++i) {
            const char c = value.data[i];
            switch (c) {
            case '"': Raw("&quot;"); break;
            case '&': Raw("&amp;"); break;
            case '\'': Raw("&apos;"); break;
            case '<': Raw("&lt;"); break;
            case '>': Raw("&gt;"); break;
            default:
                if (encoding == 1)
                    Raw(&c, 1);
                else
                    Char(static_cast<unsigned char>(c));
            }
        }
    }
    void Flush()
    {
        if (!out.empty())
            file.Write(out.data(), 1, out.size());
        out.clear();
    }

private:
    void Char(unsigned char c)
    {
        char bytes[2];
        char* at = bytes;
        StringConversion::AnsiCharToUtf8(c, at, bytes + 2);
        Raw(bytes, static_cast<std::size_t>(at - bytes));
    }

    StringFile& file;       ///< the open file
    std::int32_t encoding;  ///< the document's encoding
    std::string out;        ///< bytes not yet handed to the file
};

/// The pieces of a text split at every CR and LF, each trimmed, the empty ones dropped.
std::vector<StringA8> Pieces(const StringA8& text)
{
    std::vector<StringA8> pieces;
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i <= text.length; ++i) {
        if (i == text.length || text.data[i] == '\r' || text.data[i] == '\n') {
            if (i > start) {
                StringA8 piece = StringA8(text.data + start, i - start).Trimmed();
                if (piece.IsNotEmpty())
                    pieces.push_back(std::move(piece));
            }
            start = i + 1;
        }
    }
    return pieces;
}

void WriteElement(Writer& w, Node& node, std::uint64_t depth)
{
    node.name.Trim();
    if (node.name.IsEmpty())
        throw Except::IO::StructureCompositionFault("XML: Local entry is empty");
    const bool hasChildren = node.children.IsNotEmpty();
    w.Tabs(depth);
    w.Raw("<", 1);
    w.Name(node.name);
    for (const TAttribute& a : node.attributes) {
        w.Raw(" ", 1);
        w.Name(a.name);
        w.Raw("=\"", 2);
        w.Value(a.value);
        w.Raw("\"", 1);
    }
    if (!hasChildren && node.text.IsEmpty())
        w.Raw(" /", 2);
    w.Raw(">", 1);

    const std::vector<StringA8> pieces = Pieces(node.text);
    if (pieces.size() <= 1) {
        if (!pieces.empty())
            w.Value(pieces[0]);
        if (hasChildren)
            w.LineEnd();
    } else {
        w.LineEnd();
        for (const StringA8& piece : pieces) {
            w.Tabs(depth + 1);
            w.Value(piece);
            w.LineEnd();
        }
        if (!hasChildren)
            w.Tabs(depth);
    }
    for (std::uint64_t i = 0; i < node.children.Count(); ++i)
        WriteElement(w, node.children[i], depth + 1);
    if (hasChildren || node.text.IsNotEmpty()) {
        if (hasChildren)
            w.Tabs(depth);
        w.Raw("</", 2);
        w.Name(node.name);
        w.Raw(">", 1);
    }
    w.LineEnd();
    for (const StringA8& piece : Pieces(node.tail)) {
        w.Tabs(depth);
        w.Value(piece);
        w.LineEnd();
    }
}

} // namespace

void Node::swap(Node& other) noexcept
{
    std::swap(name, other.name);
    std::swap(text, other.text);
    std::swap(tail, other.tail);
    std::swap(children, other.children);
    attributes.swap(other.attributes);
}

Container::Container()
{
    name = "xml";
}

void Container::Clear()
{
    name = "root";
    text = StringA8();
    tail = StringA8();
    children.ReleaseStorage();
    attributes.Clear();
}

void Container::LoadFromCharArray(const Array<char>& source)
{
    const char* begin = source.pointer();
    const char* end = begin;
    if (begin) {
        const void* zero = std::memchr(begin, 0, static_cast<std::size_t>(source.Count()));
        end = zero ? static_cast<const char*>(zero) : begin + source.Count();
    }
    try {
        Parse(begin, end);
    } catch (...) {
        Clear(); // nothing half-read may pass for the document
        throw;
    }
}

void Container::Parse(const char* p, const char* end)
{
    Node* current = nullptr;     // the open element (none at first)
    bool inContent = false;      // character data goes to current's text
    Node* lastClosed = nullptr;  // character data goes to its tail
    ::Container::Buffer<Node*, 4, Strategy::Copy> stack;
    auto pop = [&stack]() -> Node* {
        if (stack.IsEmpty())
            return nullptr;
        Node* parent = stack.Last();
        stack.Erase(stack.Count() - 1);
        return parent;
    };

    encoding = 0;
    while (p && p < end) {
        const char* lt = Find(p, end, '<');
        if (!lt)
            break;
        if (lt > p) {
            if (inContent && current)
                AppendText(current->text, DecodeValue(p, static_cast<std::size_t>(lt - p), encoding));
            else if (lastClosed)
                AppendText(lastClosed->tail, DecodeValue(p, static_cast<std::size_t>(lt - p), encoding));
        }

        if (StartsWith(lt, end, "<?")) {
            const char* gt = Find(lt, end, '>');
            if (!gt)
                ThrowFormat("XML: Cannot find enclosing '>' character to '<?...'");
            const char* enc = FindText(lt, end, "encoding");
            if (!enc || enc > gt)
                ThrowFormat("XML: Missing encoding");
            const char* q = SkipBlanks(enc + 8, end);
            if (q >= end || *q != '=')
                ThrowFormat("XML: Encoding assignment broken");
            q = SkipBlanks(q + 1, end);
            if (q >= end || (*q != '"' && *q != '\''))
                ThrowFormat("XML: Encoding assignment broken");
            const char* valueStart = q + 1;
            const char* close = valueStart;
            while (close < gt && *close != '"' && *close != '\'')
                ++close;
            if (close >= gt) // never closed inside the declaration
                ThrowFormat("XML: Encoding assignment broken");
            const std::string_view value(valueStart, static_cast<std::size_t>(close - valueStart));
            const std::int32_t found = DecodeEncoding(value);
            if (found < 0)
                throw Except::IO::StructureCompositionFault(
                    (StringA8("XML: Unsupported encoding encountered: '") + StringA8(value.data(), value.size()) + "'").c_str());
            encoding = found;
            p = gt + 1;
            continue;
        }

        if (StartsWith(lt, end, "<!--")) {
            const char* close = FindText(lt + 4, end, "-->");
            if (!close)
                ThrowFormat("XML: Cannot find enclosing '-->' character to '<!--...'");
            p = close + 3;
            continue;
        }

        if (StartsWith(lt, end, "</")) {
            const Token t = ReadToken(lt + 2, end);
            const StringA8 endName = Decode(t.first, static_cast<std::size_t>(t.last - t.first), encoding);
            lastClosed = current;
            if (current && endName == current->name)
                current = pop();
            const char* gt = Find(lt, end, '>');
            if (!gt)
                ThrowFormat("XML: Cannot find enclosing '>' character to '</...'");
            inContent = false;
            p = gt + 1;
            continue;
        }

        // A start tag (also "<!" constructs other than comments).
        Node* element;
        if (!current) {
            element = this; // the first element names the document; later ones merge into it
        } else {
            current->children.Append(Node());
            element = &current->children.Last();
        }
        if (stack.Count() >= maxDepth)
            ThrowFormat("XML: Elements nested deeper than 1000 levels");
        stack.Append(current);
        current = element;

        const Token nameToken = ReadToken(lt + 1, end);
        const char* nameEnd = nameToken.last;
        if (nameEnd < end && *nameEnd == '>' && nameEnd > nameToken.first && nameEnd[-1] == '/')
            --nameEnd; // "<a/>": the slash closes the element, it is not part of the name
        element->name = Decode(nameToken.first, static_cast<std::size_t>(nameEnd - nameToken.first), encoding);
        inContent = true;

        const char* at = nameToken.last;
        while (TokenLength(at, end) > 0) {
            const Token t = ReadToken(at, end);
            at = t.last;
            const StringA8 attrName = Decode(t.first, static_cast<std::size_t>(t.last - t.first), encoding);
            if (attrName == "/") { // "<a />"
                lastClosed = element;
                current = pop();
                inContent = false;
                break;
            }
            const char* eq = Find(at, end, '=');
            if (!eq)
                throw Except::IO::DriveAccess::FileFormatFault(
                    (StringA8("XML: Cannot find assignment operator '=' for attribute '") + attrName + "'").c_str());
            if (TokenLength(eq + 1, end) == 0)
                throw Except::IO::DriveAccess::FileFormatFault(
                    (StringA8("XML: Missing attribute value of attribute '") + attrName + "'").c_str());
            const Token v = ReadToken(eq + 1, end);
            at = v.last;
            const char* vFirst = v.first;
            const char* vLast = v.last;
            if (vFirst < vLast && (*vFirst == '"' || *vFirst == '\''))
                ++vFirst;
            if (vFirst < vLast && (vLast[-1] == '"' || vLast[-1] == '\''))
                --vLast;
            TAttribute& attribute = element->attributes.Enter(attrName);
            attribute.name = attrName;
            attribute.value = DecodeValue(vFirst, static_cast<std::size_t>(vLast - vFirst), encoding);
        }
        const char* gt = Find(at, end, '>');
        if (!gt)
            ThrowFormat("XML: Cannot find enclosing '>' character to '<...'");
        if (gt > lt && gt[-1] == '/' && inContent) {
            lastClosed = element;
            current = pop();
            inContent = false;
        }
        p = gt + 1;
    }
    if (current)
        ThrowFormat("XML: Did not return to root level at end of file");
}

void Container::LoadFromFile(const StringTemplate<char16_t>& path)
{
    // A folder is refused at the opening, like any path that names no readable file.
    Platform::File file(path.data, path.length, "rb");
    if (!file.IsOpen())
        throw Except::IO::DriveAccess::FileOpenFault(
            (StringA8("XML: Unable to open file '") + StringConversion::ToStaticAnsi(path.data) + "'").c_str());
    Clear();
    const std::int64_t length = file.Length();
    Array<char> content;
    bool readOk = length >= 0;
    if (readOk) {
        try {
            content.SetSize(static_cast<std::uint64_t>(length) + 1);
        } catch (const std::bad_alloc&) {
            readOk = false; // more than can be buffered: the same refusal as a failed read
        }
    }
    if (readOk) {
        const std::size_t got =
            length == 0 ? 0 : std::fread(content.pointer(), 1, static_cast<std::size_t>(length), file.Get());
        readOk = got == static_cast<std::size_t>(length);
        if (readOk)
            content[static_cast<std::uint64_t>(length)] = 0;
    }
    file.Close();
    if (!readOk)
        throw Except::IO::DriveAccess::DataReadFault("XML: Unable to read data from file");
    LoadFromCharArray(content);
}

void Container::SaveToFile(const StringTemplate<char16_t>& path)
{
    StringFile file;
    if (!file.Create(path))
        throw Except::IO::DriveAccess::FileOpenFault(QV_HERE, StringA8("XML: Unable to open file '") +
                                                                  StringConversion::ToStaticAnsi(path.data) +
                                                                  "' for output");
    Writer w(file, encoding);
    w.Raw("<?xml version=\"1.0\" encoding=\"");
    if (encoding == 0) {
        w.Raw("UTF-8");
    } else if (encoding == 1) {
        w.Raw("ISO-8859-1");
    } else {
        w.Flush();
        throw Except::Program::DataConsistencyFault(QV_HERE, "XML: Unsupported encoding for export");
    }
    w.Raw("\" ?>\r\n");
    WriteElement(w, *this, 0);
    w.Flush();
    file.Close(); // a failed close (buffered data that could not be written) throws
}

Node* createIn(Node* context, const StringTemplate<char>& path, const StringTemplate<char>& text)
{
    QV_ASSERT_NOT_NULL(context);
    if (!context)
        return nullptr;
    Array<StringTemplate<char>> pieces;
    StringTemplate<char>::Explode('/', path.data, pieces);
    if (pieces.IsEmpty())
        throw Except::IO::ParameterFault("Trying to create empty XML segment");
    for (std::uint64_t i = 0; i + 1 < pieces.Count(); ++i) {
        Node* next = nullptr;
        for (std::uint64_t k = 0; k < context->children.Count(); ++k) {
            if (context->children[k].name == pieces[i]) {
                next = &context->children[k];
                break;
            }
        }
        if (!next) {
            Node& added = context->children.Append(Node());
            added.name = pieces[i];
            next = &added;
        }
        context = next;
    }
    Node& leaf = context->children.Append(Node());
    leaf.name = pieces[pieces.Count() - 1];
    leaf.text = text;
    return &leaf;
}

} // namespace XML
