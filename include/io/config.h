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
#pragma once

#include <cstdint>

#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/container/strategy.h"
#include "include/container/tokenizer.h"
#include "include/interface/record.h"
#include "include/string/str_class.h"

class StringFile;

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
    Context(const Context&) = delete;            ///< a tree is moved (swap), never copied
    Context& operator=(const Context&) = delete; ///< a tree is moved (swap), never copied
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

    /// Clears the tree and the error text.
    void Clear() override;
    /// Opens path and parses it; "File not found: " + path (tree kept) when it cannot be opened.
    bool LoadFromFile(const StringTemplate<char16_t>& path);
    /// Clears, then builds the tree from every line of reader (opened with comment stripping and
    /// collection, ';' as the marker); true when no line was faulty. A read error of the reader
    /// ends the text with the report "\nRead error after line N: " + the reader's message.
    bool Parse(StringFile& reader);
};

/// The tokenizer style of definition lines: no separators; blank and tab trimmed; operators
/// "= := += -= *= /="; double (1) and single (2) quotes; ( [ { brackets; backslash escapes.
const Tokenizer::Configuration& FileConfiguration();

/// True for "=" and for ":=", "+=", "-=", "*=", "/=".
bool IsValidOperator(const StringTemplate<char>& op);

} // namespace Config
