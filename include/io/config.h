// config.h - ini files as a tree of contexts: sections, modes and attributes, found by path.
//
// An ini file is nested by indentation (a blank counts 1 and a tab 4, every 4 making one level):
//   name:            opens the mode name of the current context (lines one level deeper fill it)
//   [name]           appends a child context name (lines one level deeper fill it)
//   [mode:name]      appends the child name to the mode mode of the current context
//   a/b/name = value defines an attribute (operators "=", ":=", "+=", "-=", "*=", "/=")
//   ; text           a comment, attached to the entry that follows
// Comments also run from "//" to the end of a line and from "/*" to "*/". A path names entries
// with '/' and may start with a mode prefix ("server:port"); the mode is tried at every level.
//
// A load never stops at a bad line: each fault is appended to the container's error text and the
// load reports false. This covers definitions whose name is empty or whose path has an empty
// part, which are syntax errors rather than the assertion that defining such a name would raise.
//
// The writer (config_writer.cpp) turns a tree back into that form: a header block of ';' lines
// inside "/*" and "*/", then the entries, one tab per level, every operator at one column, line
// feeds only. Its promises:
//   1. Attributes come first, then modes, then children, each in its list's order; a mode that
//      holds exactly one child and nothing else is written as one "[mode:child]" line.
//   2. Every operator of a file starts at column W + 4 (tabs every 4 columns), where W is the
//      widest indentation plus name, rounded up to a multiple of 4.
//   3. A value that is a boolean word or a number is written bare, any other between double
//      quotes with a backslash before each inner double quote.
//   4. Copying, measuring and writing walk the tree without recursion, so no depth of nesting
//      that a load can build overflows the stack.
#pragma once

#include <cstdint>

#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/container/strategy.h"
#include "include/container/tokenizer.h"
#include "include/interface/record.h"
#include "include/string/str_class.h"

class StringFile;
class StringBuffer;

namespace Config {

/// A list of the tree as callers see it: its elements in order, each one reachable, but no way to
/// add, remove or reorder one. Those changes go through the Context, which keeps every list and its
/// name index together. Valid until the list changes.
template <class T> class ListView {
public:
    ListView(T* first, std::uint64_t count) : first(first), count(count) {} ///< [first, first + count)

    std::uint64_t Count() const { return count; }             ///< number of elements
    bool IsEmpty() const { return count == 0; }               ///< no element
    bool IsNotEmpty() const { return count != 0; }            ///< at least one element
    T& operator[](std::uint64_t i) const { return first[i]; } ///< element i, unchecked
    T* begin() const { return first; }                        ///< first element, for range loops
    T* end() const { return first + count; }                  ///< past the last element

private:
    T* first;            ///< the list's first element (null when empty)
    std::uint64_t count; ///< its element count
};

/// One node of the tree: child contexts, modes and attributes, each kept in definition order.
class Context {
public:
    /// One defined value.
    struct Attribute {
        StringTemplate<char> name;     ///< the attribute's name
        StringTemplate<char> op;       ///< operator text; "=" unless the parser stored another
        StringTemplate<char> value;    ///< value text (dequoted by the parser)
        StringTemplate<char> comment;  ///< the comment attached to it
        std::uint8_t flag = 0;         ///< false when the attribute is defined

        void swap(Attribute& other);   ///< exchanges all fields (how lists move attributes)
        /// Serial form (include/interface/record.h): the four texts, each with its length, then
        /// the flag byte.
        static auto Members(auto& self)
        {
            return Serial::Sequence(self.name, self.op, self.value, self.comment, self.flag);
        }
    };

    using ContextList = Container::Buffer0<Context, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>;     ///< owned contexts
    using AttributeList = Container::Buffer0<Attribute, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>; ///< owned attributes
    using PositionTable = StringTable<std::uint64_t, Strategy::CommonStrategy<Strategy::PrimitiveStrategyPlugin>>; ///< name -> position

    bool isMode = false;         ///< true for a mode context
    StringTemplate<char> name;   ///< the context's name (empty for the root)
    StringTemplate<char> comment;///< the comment attached to the context

    Context() = default;                  ///< empty, not a mode, no name or comment
    /// A deep copy: children and modes copied whole, every attribute's texts, the name indexes,
    /// the mode flag, name and comment; it shares no storage with other (invariant 4).
    Context(const Context& other);
    /// Replaces the whole content with a deep copy of other (a copy of itself changes nothing).
    Context& operator=(const Context& other);
    /// Destroys the subtree level by level, so that no depth of nesting (a definition path can
    /// create thousands of levels in one line) nests destructor calls.
    virtual ~Context();

    /// Destroys all children, modes and attributes; name, comment and mode flag stay.
    virtual void Clear();
    /// Exchanges the whole content with other (how lists move contexts when they grow).
    void swap(Context& other);

    /// The attribute path names (found or created): split at '/', parts trimmed, all but the last
    /// found or created as children. Null, after the assertion, when a part is empty.
    Attribute* Define(const StringTemplate<char>& path, const StringTemplate<char>& value);
    /// The child context at path (parts trimmed), each missing step created. Null for an empty part.
    Context* DefineContextPath(const StringTemplate<char>& path);
    /// Always appends a new child name; the index then names the new one.
    Context& AddChild(const StringTemplate<char>& childName);
    /// The mode name, appended when missing.
    Context& GetOrAddMode(const StringTemplate<char>& modeName);

    /// The context at path ("mode:a/b"), or null.
    Context* FindContext(const StringTemplate<char>& path);
    /// The attribute at path ("mode:a/b/name", "name"), or null.
    Attribute* FindAttribute(const StringTemplate<char>& path);

    /// The newest child of that name, or null.
    Context* FindChild(const StringTemplate<char>& childName);
    /// The mode of that name, or null.
    Context* FindMode(const StringTemplate<char>& modeName);
    /// The attribute of that name in this context, or null.
    Attribute* FindLocalAttribute(const StringTemplate<char>& attributeName);

    /// True when path splits into parts that are all non-empty after trimming.
    static bool IsValidDefinitionPath(const StringTemplate<char>& path);

    /// Appends this context's entries to buffer (promises 1 to 3): nameColumn is W, indentation
    /// a text of one tab per nesting level.
    void Write(StringBuffer& buffer, std::uint64_t nameColumn, const StringTemplate<char>& indentation) const;
    /// Widens nameColumn to fit every attribute of the tree whose entries start at column.
    void MeasureColumns(std::uint64_t& nameColumn, std::uint64_t column) const;

    /// Child contexts in the order they were added.
    ListView<Context> Children() { return {children.pointer(), children.Count()}; }
    ListView<const Context> Children() const { return {children.pointer(), children.Count()}; } ///< as above
    /// Attributes in the order they were defined.
    ListView<Attribute> Attributes() { return {attributes.pointer(), attributes.Count()}; }
    ListView<const Attribute> Attributes() const { return {attributes.pointer(), attributes.Count()}; } ///< as above
    /// Mode contexts in the order they were added.
    ListView<Context> Modes() { return {modes.pointer(), modes.Count()}; }
    ListView<const Context> Modes() const { return {modes.pointer(), modes.Count()}; } ///< as above
    const PositionTable& ChildIndex() const { return childIndex; }         ///< name -> newest child
    const PositionTable& AttributeIndex() const { return attributeIndex; } ///< name -> attribute
    const PositionTable& ModeIndex() const { return modeIndex; }           ///< name -> mode

protected:
    /// The attribute name here, its value set; appended with "=" when new. hadValue (optional)
    /// reports whether it was there already with a non-empty value. Asserts a non-empty name.
    Attribute* protectedDefine(const StringTemplate<char>& name, const StringTemplate<char>& value,
                               bool* hadValue = nullptr);
    /// The child name, appended when missing. Asserts a non-empty name.
    Context* protectedDefineContext(const StringTemplate<char>& name);
    /// Define, reporting through hadValue whether the attribute had a non-empty value before.
    Attribute* DefineReporting(const StringTemplate<char>& path, const StringTemplate<char>& value, bool* hadValue);

    friend class Container; ///< the parser defines through DefineReporting

private:
    // Invariant: every list changes only together with its index (AddChild, GetOrAddMode,
    // protectedDefine, Clear, swap), so an index position always names an element of its list.
    ContextList children;        ///< child contexts in the order they were added
    PositionTable childIndex;    ///< position of the newest child of each name
    AttributeList attributes;    ///< attributes in the order they were defined
    PositionTable attributeIndex;///< position of the attribute of each name
    ContextList modes;           ///< mode contexts in the order they were added
    PositionTable modeIndex;     ///< position of the mode of each name
};

/// The root of a tree read from an ini file, with the error text of the last load.
class Container : public Context {
public:
    StringTemplate<char> errorText; ///< every fault of the last load, in line order

    Container() = default;                         ///< an empty tree, no error text
    Container(const Container& other);             ///< a deep copy, error text included
    Container& operator=(const Container& other);  ///< replaced by a deep copy, error text included

    /// Clears the tree and the error text.
    void Clear() override;
    /// Opens path and parses it; "File not found: " + path (tree kept) when it cannot be opened.
    bool LoadFromFile(const StringTemplate<char16_t>& path);
    /// Clears, then builds the tree from every line of reader (opened with comment stripping and
    /// collection, ';' as the marker); true when no line was faulty. A read error of the reader
    /// ends the text with the report "\nRead error after line N: " + the reader's message.
    bool Parse(StringFile& reader);

    /// Writes the tree with a header naming title into the file at path, created or truncated, in
    /// one write. False, with the error text "Unable to create/overwrite file '" + path + "'", when
    /// it cannot be opened; otherwise the error text is cleared.
    bool SaveToFile(const StringTemplate<char16_t>& path, const StringTemplate<char>& title);
    /// Appends the header block and the tree's entries to buffer. The header reads "Extended
    /// initialization file generated by " + title + " on " + the local time ("%B %d. %Y
    /// %H:%M:%S") + ".", in lines of at most 80 characters.
    void Write(StringBuffer& buffer, const StringTemplate<char>& title) const;
};

/// Where the writer's header takes the time from: seconds since 1970-01-01 00:00 UTC (the
/// system's calendar clock unless a test put another here).
extern std::int64_t (*writerClock)();

/// The tokenizer style of definition lines: no separators; blank and tab trimmed; operators
/// "= := += -= *= /="; double (1) and single (2) quotes; ( [ { brackets; backslash escapes.
const Tokenizer::Configuration& FileConfiguration();

/// True for "=" and for ":=", "+=", "-=", "*=", "/=".
bool IsValidOperator(const StringTemplate<char>& op);

} // namespace Config
