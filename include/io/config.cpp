// config.cpp - the context tree, lookups by path and the ini parser with its error texts.
#include "include/io/config.h"

#include <cstring>
#include <utility>
#include <vector>

#include "include/container/vector.h"
#include "include/except/exception.h"
#include "include/string/string_buffer.h"
#include "include/string/string_file.h"

namespace Config {

namespace {

/// Splits path at every '/': a leading '/' or "//" gives an empty part, a '/' at the very end
/// adds none. Parts are trimmed when trim is set.
void SplitPath(const StringTemplate<char>& path, bool trim, StringList& parts)
{
    // "/a//b/" gives "", "a", "" and "b": each '/' closes a part, and nothing is left after the
    // last one.
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < path.length; ++i) {
        if (path.data[i] == '/') {
            parts.Append(path.data + start, i - start);
            start = i + 1;
        }
    }
    if (start < path.length)
        parts.Append(path.data + start, path.length - start);
    // Trimming can turn a blank part into an empty one but does not remove it, so callers still
    // see that it was there.
    if (trim) {
        for (std::uint64_t i = 0; i < parts.Count(); ++i)
            parts[i] = parts[i].Trimmed();
    }
}

/// Takes a mode prefix ("mode:") off the first part: true and mode set when there is one.
bool TakeModePrefix(StringList& names, StringTemplate<char>& mode)
{
    if (names.IsEmpty())
        return false;
    StringTemplate<char>& first = names[0];
    // Only the first part is searched, so a ':' further down the path stays in its name.
    // "debug:a/b" arrives as "debug:a" and "b" and leaves with mode "debug" and names "a" and "b".
    for (std::uint64_t i = 0; i < first.length; ++i) {
        if (first.data[i] == ':') {
            mode = first.SubString(0, i);
            first = first.SubString(static_cast<std::int64_t>(i + 1), first.length);
            return true;
        }
    }
    return false;
}

/// The lookup walk: the mode is tried at every level before the next name is followed.
Context* Search(Context* ctx, const StringList& names, std::uint64_t from, const StringTemplate<char>* mode)
{
    // For mode m and names a, b this tries a/b in the root's m, then b in the m of a, then the m
    // of a/b itself; the outermost match wins. The recursive call passes no mode, so modes are not
    // looked for inside a mode.
    while (ctx) {
        if (mode) {
            if (Context* m = ctx->FindMode(*mode)) {
                if (Context* found = Search(m, names, from, nullptr))
                    return found;
            }
        }
        // With a mode requested, arriving here means no level had the rest of the path in that
        // mode. The plain context is not offered in its place.
        if (from == names.Count())
            return mode ? nullptr : ctx;
        ctx = ctx->FindChild(names[from]);
        ++from;
    }
    return nullptr;
}

/// Removes every leading "name:" from a trimmed comment, trimming after each. The prefixes are
/// skipped in place and the rest copied once, so a comment of many prefixes costs linear time.
StringTemplate<char> StripNamePrefixes(const StringTemplate<char>& comment, const StringTemplate<char>& name)
{
    // For the name "size" and the comment "size: size: max", at moves to 6, then to 12, and "max"
    // remains.
    std::uint64_t at = 0;
    // The length test must stay first: it guarantees that the byte at the ':' position exists and
    // that memcmp stays inside the comment. at never passes comment.length, so the unsigned
    // subtraction cannot wrap.
    while (comment.length - at > name.length && comment.data[at + name.length] == ':' &&
           std::memcmp(comment.data + at, name.data, name.length) == 0) {
        at += name.length + 1;
        while (at < comment.length && (comment.data[at] == ' ' || comment.data[at] == '\t' ||
                                       comment.data[at] == '\r' || comment.data[at] == '\n'))
            ++at;
    }
    if (at == 0)
        return comment;
    return comment.SubString(static_cast<std::int64_t>(at), comment.length - at).Trimmed();
}

/// Indentation of a line: a blank counts 1, a tab 4, up to the first other character.
std::uint64_t IndentWidth(const StringTemplate<char>& line)
{
    // One tab and two blanks give 6, which Parse divides by 4 to get level 1.
    std::uint64_t width = 0;
    for (std::uint64_t i = 0; i < line.length; ++i) {
        if (line.data[i] == ' ')
            width += 1;
        else if (line.data[i] == '\t')
            width += 4;
        else
            break;
    }
    return width;
}

/// The trimmed text between the first '[' and the first ']' after it, "" when there is none.
StringTemplate<char> SectionText(const StringTemplate<char>& line)
{
    for (std::uint64_t open = 0; open < line.length; ++open) {
        if (line.data[open] != '[')
            continue;
        for (std::uint64_t close = open + 1; close < line.length; ++close) {
            if (line.data[close] == ']')
                return line.SubString(static_cast<std::int64_t>(open + 1), close - open - 1).Trimmed();
        }
        // If no ']' follows the first '[', none can follow a later '[' either, so the search ends.
        break;
    }
    return StringTemplate<char>();
}

// std::uint64_t is a different type from unsigned long long on some platforms; the cast fixes
// which constructor is chosen.
StringTemplate<char> Number(std::uint64_t n) { return StringTemplate<char>(static_cast<unsigned long long>(n)); }

} // namespace

// ---------------------------------------------------------------- contexts

void Context::Attribute::swap(Attribute& other)
{
    std::swap(name, other.name);
    std::swap(op, other.op);
    std::swap(value, other.value);
    std::swap(comment, other.comment);
    std::swap(flag, other.flag);
}

Context::~Context()
{
    // Contexts emptied by the loop below leave here when they die, which is what keeps their
    // destructors from descending.
    if (children.IsEmpty() && modes.IsEmpty())
        return;
    // Each list taken from the work stack hands its elements' own lists on before it is destroyed,
    // so every context dies without children and the destructors never recurse.
    std::vector<ContextList> work;
    work.push_back(std::move(children));
    work.push_back(std::move(modes));
    while (!work.empty()) {
        // Moved into a local because the push_back calls below may reallocate the work stack. The
        // list is destroyed at the end of the pass, after its elements have given up their own
        // lists.
        ContextList list = std::move(work.back());
        work.pop_back();
        for (std::uint64_t i = 0; i < list.Count(); ++i) {
            if (list[i].children.IsNotEmpty())
                work.push_back(std::move(list[i].children));
            if (list[i].modes.IsNotEmpty())
                work.push_back(std::move(list[i].modes));
        }
    }
}

Context::Context(const Context& other)
{
    // Each pair copies one node's own content and appends empty children and modes, whose pairs
    // follow once their list has stopped growing (so the pointers stay valid).
    std::vector<std::pair<Context*, const Context*>> work{{this, &other}};
    while (!work.empty()) {
        const auto [to, from] = work.back();
        work.pop_back();
        to->isMode = from->isMode;
        to->name = from->name;
        to->comment = from->comment;
        // The target starts without attributes, so positions in the copy equal those in the source
        // and i can go straight into the index.
        for (std::uint64_t i = 0; i < from->attributes.Count(); ++i) {
            Attribute copy = from->attributes[i];
            to->attributes.Append(copy);
            to->attributeIndex.Set(from->attributes[i].name, i);
        }
        // Setting the positions in list order leaves each name at its newest element, as the
        // source's index holds it.
        for (std::uint64_t i = 0; i < from->children.Count(); ++i) {
            Context blank;
            // The blank gets its name when its own pair is taken from the stack, so the index
            // entry must use the source's name.
            to->children.Append(blank);
            to->childIndex.Set(from->children[i].name, i);
        }
        for (std::uint64_t i = 0; i < from->modes.Count(); ++i) {
            Context blank;
            to->modes.Append(blank);
            to->modeIndex.Set(from->modes[i].name, i);
        }
        for (std::uint64_t i = 0; i < from->children.Count(); ++i)
            work.emplace_back(&to->children[i], &from->children[i]);
        for (std::uint64_t i = 0; i < from->modes.Count(); ++i)
            work.emplace_back(&to->modes[i], &from->modes[i]);
    }
}

Context& Context::operator=(const Context& other)
{
    if (this == &other)
        return *this;
    // Built aside first: other may live inside this tree.
    Context copy(other);
    // The old content moves into copy and dies with it on return, including other if it was part
    // of this tree. A copy that throws leaves this context untouched.
    swap(copy);
    return *this;
}

void Context::Clear()
{
    // Lists and indexes must be cleared together: an index entry that outlived its list would send
    // a lookup to a position that is gone. The context's own name, comment and isMode stay.
    children.Clear();
    attributes.Clear();
    modes.Clear();
    childIndex.Clear();
    attributeIndex.Clear();
    modeIndex.Clear();
}

void Context::swap(Context& other)
{
    // The indexes hold positions, not pointers, so they remain right as long as each travels with
    // its list.
    std::swap(children, other.children);
    childIndex.swap(other.childIndex);
    std::swap(attributes, other.attributes);
    attributeIndex.swap(other.attributeIndex);
    std::swap(modes, other.modes);
    modeIndex.swap(other.modeIndex);
    std::swap(isMode, other.isMode);
    std::swap(name, other.name);
    std::swap(comment, other.comment);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnonnull-compare"
// Overwrites the value of an existing attribute, leaving its op and comment alone, or appends a
// new one with op "=". The result points into the attribute list, so a later append there may
// invalidate it.
Context::Attribute* Context::protectedDefine(const StringTemplate<char>& name, const StringTemplate<char>& value,
                                             bool* hadValue)
{
    QV_ASSERT_NOT_NULL(this);
    QV_ASSERT(name.IsNotEmpty());
    if (name.IsEmpty())
        return nullptr;
    std::uint64_t at = 0;
    if (attributeIndex.Query(name, at)) {
        Attribute& a = attributes[at];
        // Must be read before the value is replaced. An attribute whose value is empty counts as
        // having had none.
        if (hadValue)
            *hadValue = a.value.IsNotEmpty();
        a.value = value;
        return &a;
    }
    if (hadValue)
        *hadValue = false;
    Attribute fresh;
    fresh.name = name;
    fresh.op = "=";
    fresh.value = value;
    attributes.Append(fresh);
    attributeIndex.Set(name, attributes.Count() - 1);
    return &attributes[attributes.Count() - 1];
}

Context* Context::protectedDefineContext(const StringTemplate<char>& name)
{
    QV_ASSERT_NOT_NULL(this);
    QV_ASSERT(name.IsNotEmpty());
    if (name.IsEmpty())
        return nullptr;
    // Where several children share a name, this continues the newest of them, since AddChild
    // points the index there.
    if (Context* existing = FindChild(name))
        return existing;
    return &AddChild(name);
}
#pragma GCC diagnostic pop

// Follows children that exist and creates the others. An empty part ends the walk with null, but
// contexts made before it stay: "a//b" still leaves a behind. An empty path returns this context.
Context* Context::DefineContextPath(const StringTemplate<char>& path)
{
    StringList parts;
    SplitPath(path, true, parts);
    Context* ctx = this;
    for (std::uint64_t i = 0; ctx && i < parts.Count(); ++i)
        ctx = ctx->protectedDefineContext(parts[i]);
    return ctx;
}

Context::Attribute* Context::Define(const StringTemplate<char>& path, const StringTemplate<char>& value)
{
    return DefineReporting(path, value, nullptr);
}

Context::Attribute* Context::DefineReporting(const StringTemplate<char>& path, const StringTemplate<char>& value,
                                             bool* hadValue)
{
    StringList parts;
    SplitPath(path, true, parts);
    bool hasSlash = false;
    for (std::uint64_t i = 0; i < path.length; ++i)
        hasSlash = hasSlash || path.data[i] == '/';
    // Catches the empty path too, for which parts has no last element. A path with a '/' always
    // yields at least one part, so parts.Last() below has something to return.
    if (!hasSlash)
        return protectedDefine(path.Trimmed(), value, hadValue);
    Context* ctx = this;
    // All parts but the last name contexts: "a/b/c" defines c in a/b.
    for (std::uint64_t i = 0; ctx && i + 1 < parts.Count(); ++i)
        ctx = ctx->protectedDefineContext(parts[i]);
    return ctx ? ctx->protectedDefine(parts.Last(), value, hadValue) : nullptr;
}

// Parse asks this before defining, so a bad path is rejected before it can create some of its
// contexts. "a//b" fails on its empty middle part, while "a/" passes as plain "a".
bool Context::IsValidDefinitionPath(const StringTemplate<char>& path)
{
    StringList parts;
    SplitPath(path, true, parts);
    if (parts.IsEmpty())
        return false; // "" or only blanks
    for (std::uint64_t i = 0; i < parts.Count(); ++i) {
        if (parts[i].IsEmpty())
            return false;
    }
    return true;
}

// Appends even when the name exists already. The index then leads to the new child, and the older
// one can be reached through the list but not by name. The reference holds until children grows
// again.
Context& Context::AddChild(const StringTemplate<char>& childName)
{
    Context fresh;
    fresh.name = childName;
    children.Append(fresh);
    childIndex.Set(childName, children.Count() - 1);
    return children[children.Count() - 1];
}

// Unlike AddChild this reuses an existing entry, so a mode opened twice in one context collects
// everything in a single place.
Context& Context::GetOrAddMode(const StringTemplate<char>& modeName)
{
    if (Context* existing = FindMode(modeName))
        return *existing;
    Context fresh;
    fresh.name = modeName;
    fresh.isMode = true;
    modes.Append(fresh);
    modeIndex.Set(modeName, modes.Count() - 1);
    return modes[modes.Count() - 1];
}

// The pointer goes straight into the list, so it must not be kept across an AddChild on this
// context.
Context* Context::FindChild(const StringTemplate<char>& childName)
{
    std::uint64_t at = 0;
    return childIndex.Query(childName, at) ? &children[at] : nullptr;
}

Context* Context::FindMode(const StringTemplate<char>& modeName)
{
    std::uint64_t at = 0;
    return modeIndex.Query(modeName, at) ? &modes[at] : nullptr;
}

Context::Attribute* Context::FindLocalAttribute(const StringTemplate<char>& attributeName)
{
    std::uint64_t at = 0;
    return attributeIndex.Query(attributeName, at) ? &attributes[at] : nullptr;
}

Context* Context::FindContext(const StringTemplate<char>& path)
{
    StringList names;
    // Parts are left untrimmed here, so blanks around a '/' count as part of the names looked up.
    // An empty path finds this context itself.
    SplitPath(path, false, names);
    StringTemplate<char> mode;
    const bool hasMode = TakeModePrefix(names, mode);
    return Search(this, names, 0, hasMode ? &mode : nullptr);
}

Context::Attribute* Context::FindAttribute(const StringTemplate<char>& path)
{
    StringList names;
    SplitPath(path, false, names);
    StringTemplate<char> mode;
    const bool hasMode = TakeModePrefix(names, mode);
    // Taking the mode off can leave a blank or empty first name. "debug:/size" splits into
    // "debug:" and "size"; the first becomes "" and is erased, so the attribute is size in mode
    // debug. A leading '/' drops out the same way.
    if (names.IsNotEmpty()) {
        names[0] = names[0].Trimmed();
        if (names[0].IsEmpty())
            names.Erase(0);
    }
    if (names.IsEmpty())
        return nullptr;
    // Copied before the erase below removes the element it comes from.
    const StringTemplate<char> attributeName = names.Last();
    names.Erase(names.Count() - 1);
    // The search settles on a context before the attribute is looked up. If the root's mode has
    // the context but not the attribute, the result is null, even if the same mode further down
    // has it.
    Context* ctx = (names.IsEmpty() && !hasMode) ? this : Search(this, names, 0, hasMode ? &mode : nullptr);
    return ctx ? ctx->FindLocalAttribute(attributeName) : nullptr;
}

// ---------------------------------------------------------------- the parser

const Tokenizer::Configuration& FileConfiguration()
{
    // Built once, on the first call, and shared by later ones; the lambda allows the finished
    // object to be const.
    static const Tokenizer::Configuration config = [] {
        Tokenizer::Configuration c;
        c.Reset();
        c.AddTrimCharacters(" \t");
        c.operators.Add("= := += -= *= /=");
        c.AddQuote('"', 1);
        c.AddQuote('\'', 2);
        c.AddBrackets('(', ')', 1);
        c.AddBrackets('[', ']', 2);
        c.AddBrackets('{', '}', 3);
        c.escapeCharacter = '\\';
        c.tabAsBlank = true;
        return c;
    }();
    return config;
}

bool IsValidOperator(const StringTemplate<char>& op)
{
    // Accepts the same six operators that FileConfiguration gives the tokenizer, so a new one has
    // to be added in both places. The lengths are tested before data is read, and an empty op is
    // refused.
    if (op.length == 1)
        return op.data[0] == '=';
    if (op.length != 2 || op.data[1] != '=')
        return false;
    const char c = op.data[0];
    return c == ':' || c == '+' || c == '-' || c == '*' || c == '/';
}

Container::Container(const Container& other) : Context(other), errorText(other.errorText) {}

Container& Container::operator=(const Container& other)
{
    if (this == &other)
        return *this;
    const StringTemplate<char> text = other.errorText; // other may live inside this tree
    Context::operator=(other);
    errorText = text;
    return *this;
}

void Container::Clear()
{
    Context::Clear();
    errorText = StringTemplate<char>();
}

bool Container::LoadFromFile(const StringTemplate<char16_t>& path)
{
    StringFile reader(StringFile::stripLineComments | StringFile::stripMarkerComments |
                      StringFile::stripBlockComments | StringFile::collectComments);
    reader.hashComment = ";";
    // Returns before Parse has cleared anything: after a failed open the previous tree is still
    // there and only the error text is new.
    if (!reader.Open(path)) {
        errorText = StringTemplate<char>("File not found: ") + StringConversion::ToStaticAnsi(path.data);
        return false;
    }
    return Parse(reader);
}

bool Container::Parse(StringFile& reader)
{
    // Clearing first keeps a second load from mixing with the first.
    Clear();
    const Tokenizer::Configuration& config = FileConfiguration();
    List::ReferenceVector<Context> stack; // open contexts, not owned; the root first
    // stack[i] is the context that a line at level i belongs to. The root is never popped, because
    // each line keeps at least level + 1 entries.
    stack.Append(this);
    StringBuffer pending;                 // comment lines waiting for the next entry
    // Reports gather in a buffer: appending each to the error text would copy all earlier ones
    // again, and a file of many faulty lines would take minutes to load.
    StringBuffer errors;
    bool ok = true;
    auto report = [&](const StringTemplate<char>& text) {
        errors << text;
        ok = false;
    };

    StringTemplate<char> line;
    // A failed read ends the text like its end would, but is reported: a load never throws on what
    // the drive hands back, and the lines read before the fault stay in the tree.
    auto nextLine = [&]() {
        try {
            return reader.ReadLine(line);
        } catch (const Except::IO::DriveAccess::DataReadFault& fault) {
            report("\nRead error after line " + Number(reader.lineNumber) + ": " +
                   StringTemplate<char>(fault.Message() ? fault.Message() : fault.what()));
            return false;
        }
    };
    while (nextLine()) {
        const StringTemplate<char> number = Number(reader.lineNumber);
        const StringTemplate<char> collected = reader.comments.Trimmed();
        const StringTemplate<char> trimmed = line.Trimmed();
        // A line holding nothing but a comment is blank by now. Its text is saved for the next
        // entry.
        if (trimmed.IsEmpty()) {
            pending << ' ' << collected;
            continue;
        }

        const std::uint64_t level = IndentWidth(line) / 4;
        StringTemplate<char> section = SectionText(trimmed);
        // A line may go at most one level deeper than the entry that opened the innermost context.
        // With the root and one section open the count is 2, so 8 blanks (level 2) are reported
        // and the line is skipped.
        if (level >= stack.Count()) {
            report("\nNesting depth " + Number(level) + " of line " + number + " exceeds context nesting depth (" +
                   Number(stack.Count()) + "):\n " + trimmed);
            continue;
        }
        // Comment lines gathered so far are dropped when the next line closes a context, so they
        // do not pass to an entry further out.
        if (level + 1 < stack.Count())
            pending.Clear();
        // Has to happen before anything is added to stack[level]: growing its lists may move its
        // children and modes, and this takes pointers to them off the stack first.
        while (stack.Count() > level + 1)
            stack.Pop();
        Context* k = stack[level];

        StringTemplate<char> modeName;
        bool hasMode = false;
        // trimmed is not empty here, so its last character exists. A line ending in ':' is a mode
        // as a whole, and bracket text found in it is discarded.
        if (trimmed.data[trimmed.length - 1] == ':') {
            modeName = trimmed.SubString(0, trimmed.length - 1);
            section = StringTemplate<char>();
            hasMode = true;
        } else {
            // "[debug: net]" becomes mode "debug" and section "net", split at the first ':'.
            for (std::uint64_t i = 0; i < section.length; ++i) {
                if (section.data[i] == ':') {
                    modeName = section.SubString(0, i).Trimmed();
                    section = section.SubString(static_cast<std::int64_t>(i + 1), section.length).Trimmed();
                    hasMode = true;
                    break;
                }
            }
        }

        if (hasMode) {
            bool inMode = false;
            // A mode opened on a line of its own stays on the stack beneath its sections, so the
            // whole stack is checked and not just the top.
            for (std::uint64_t i = 0; i < stack.Count(); ++i)
                inMode = inMode || stack[i]->isMode;
            if (inMode) {
                report("Mode in mode detected: '" + modeName + "' in line " + number + ":\n " + line);
            } else {
                k = &k->GetOrAddMode(modeName);
                // A mode followed by a section is not pushed, because the section is pushed
                // instead. One push per line keeps stack positions equal to levels.
                if (section.IsEmpty())
                    stack.Append(k);
            }
        }

        if (section.IsNotEmpty()) {
            k = &k->AddChild(section);
            stack.Append(k);
            k->comment = StripNamePrefixes(pending.ToString().Trimmed(), section);
            pending.Clear();
            continue;
        }
        // A line that holds just a mode is complete and must not reach the tokenizer, where it
        // would be reported as a faulty definition.
        if (hasMode)
            continue;

        StringList tokens;
        Tokenizer::Tokenize(line, config, tokens);
        // Kept apart from the token count so that the report can name the operator as the cause. A
        // valid line has exactly three tokens, such as size, += and 4.
        const bool validOperator = IsValidOperator(tokens.Get(1));
        if (tokens.Count() != 3 || !validOperator) {
            report("\nSyntax error in line " + number + (validOperator ? "" : " (invalid operator)") + ":\n " + line);
            continue;
        }
        if (!IsValidDefinitionPath(tokens[0])) {
            // An empty name or path part would define nothing sound: the line is rejected.
            report("\nSyntax error in line " + number + ":\n " + line);
            continue;
        }

        bool hadValue = false;
        // Defines the attribute with an empty value first, which reveals through hadValue whether
        // an earlier one is being replaced. The real value is stored below.
        Attribute* a = k->DefineReporting(tokens[0], StringTemplate<char>(), &hadValue);
        if (!a)
            continue;
        // A redefinition makes the load return false but is still carried out, so the later line
        // wins. A name whose earlier value was empty is taken without a report.
        if (hadValue)
            report("\nRedefining attribute '" + a->name + "' to '" + tokens[2] + "' in line " + number + ":\n " + line);
        a->op = tokens[1];
        Tokenizer::Dequote(tokens[2], config, a->value);
        // Saved comment lines come first, then the comment on the line itself. Leading repeats of
        // the attribute's name are then removed.
        StringTemplate<char> comment = pending.ToString() + " " + collected;
        a->comment = StripNamePrefixes(comment.Trimmed(), a->name);
        pending.Clear();
    }
    // Faulty lines are skipped one by one, so a false result still leaves the tree with the
    // entries that were accepted.
    errorText = errors.ToString();
    return ok;
}

} // namespace Config
