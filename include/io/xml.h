// xml.h - a small, lenient reader and writer of XML documents (the server's settings declaration).
//
// A document is a tree of elements with attributes and character data in the text-and-tail
// model: the data right after an element's start tag is its text, the data after its end tag
// its tail. The reader scans the text once with a stack of open elements; it knows processing
// instructions (which must name an encoding), comments, start, end and empty-element tags, five
// character entities and two encodings (UTF-8, or 8-bit ANSI / Latin-1). It does not validate.
// The writer puts one element on a line, indented with tabs, with CR LF line ends. In memory all
// text is 8-bit; UTF-8 exists only in files.
//
// Promises: a load either succeeds or throws, and a failed load leaves the container empty (as
// after Clear), so nothing half-read can be taken for the document. Element nesting read from a
// text is capped, so a hostile file cannot exhaust the stack. Loads on different threads may run
// at the same time (the decoding buffer is per thread); one document is used by one thread.
#pragma once

#include <cstdint>
#include <utility>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/container/hash_list.h"
#include "include/container/hashtable.h"
#include "include/container/strategy.h"
#include "include/except/assert.h"
#include "include/interface/record.h"
#include "include/string/str_class.h"

// ---------------------------------------------------------------- documents

namespace XML {

/// One attribute of an element.
struct TAttribute {
    StringTemplate<char> name;  ///< attribute name
    StringTemplate<char> value; ///< decoded value

    /// Serial form (include/interface/record.h): the pair of name and value; both are of
    /// variable size, so each carries its length whatever the record is asked.
    static auto Members(auto& self) { return Serial::Pair(self.name, self.value); }
};

/// One element: name, character data, child elements and attributes.
struct Node {
    using Children = ::Container::Buffer<Node, 0, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>; ///< by value

    StringTemplate<char> name;  ///< element name
    StringTemplate<char> text;  ///< character data after the start tag, up to the first child or the end
    StringTemplate<char> tail;  ///< character data after the end tag, up to the next tag
    Children children;          ///< child elements in document order; growing moves them
    StringMappedList<TAttribute> attributes; ///< attributes in insertion order, found by name

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    Node(Node&& other) : Node() { swap(other); } ///< takes other's content
    /// Exchanges every field with other.
    void swap(Node& other) noexcept;
};

/// A whole document; the container itself is the root element.
class Container : public Node {
public:
    /// The deepest element nesting a text may hold; deeper texts are refused.
    static constexpr std::uint64_t maxDepth = 1000;

    Container();

    std::int32_t encoding = 0; ///< 0 UTF-8, 1 ANSI (8-bit), in files

    /// Replaces the content by the document in the file. Throws FileOpenFault, DataReadFault
    /// and the parse errors of LoadFromCharArray; a failed load leaves the container cleared.
    void LoadFromFile(const StringTemplate<char16_t>& path);
    /// Parses zero-terminated text (it ends at its first zero or at the array's end) into the
    /// container as it stands. Throws on malformed text, leaving the container cleared.
    void LoadFromCharArray(const Array<char>& text);
    /// Writes the declaration and the tree. Throws FileOpenFault, DataWriteFault (also for a
    /// failed close), StructureCompositionFault for an empty element name, and
    /// DataConsistencyFault for an encoding that cannot be exported.
    void SaveToFile(const StringTemplate<char16_t>& path);
    /// The root is named "root" with empty text and tail, no children and no attributes; the
    /// encoding is kept.
    void Clear();

private:
    void Parse(const char* begin, const char* end); ///< the reader over [begin, end)
};

/// Creates the elements of path ("a/b/c") below context as needed (the first child of each name
/// is reused) and appends a new last element with the given text, which it returns. A null
/// context is a fatal assertion; an empty path throws Except::IO::ParameterFault.
Node* createIn(Node* context, const StringTemplate<char>& path, const StringTemplate<char>& text);

} // namespace XML
