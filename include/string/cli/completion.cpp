// completion.cpp - completing a partly typed line: the path of any item for a single word, else
// the last word against what the first word's command takes.
#include "include/string/cli/interpreter.h"

namespace CLI {

namespace {

using Text = StringTemplate<char>;

// Each value is a bit of its own, so CompletePath can take any mix of tables as one mask.
enum Group : unsigned { globalGroup = 1, commandGroup = 2, variableGroup = 4, folderGroup = 8 };

/// name is at least as long as typed and begins with it (bytes, case-sensitive).
bool Matches(const Text& name, const Text& typed)
{
    // Must come before the loop, which reads name at each index of typed. An empty typed text
    // passes both tests and matches any name.
    if (name.Length() < typed.Length())
        return false;
    for (std::uint64_t i = 0; i < typed.Length(); ++i)
        if (name[i] != typed[i])
            return false;
    return true;
}

template <class T>
void Collect(const ItemTable<T>& table, const Text& stem, const Text& typed, const char* suffix, StringList& candidates)
{
    // A candidate is the full replacement for the typed path, stem included, not just the
    // characters still to be added.
    for (std::uint64_t i = 0; i < table.Count(); ++i)
        if (Matches(table[i]->GetName(), typed))
            candidates.Append(stem + table[i]->GetName() + suffix);
}

/// The byte-wise longest common prefix of the candidates.
Text CommonPrefix(const StringList& candidates)
{
    // Needs at least one candidate; CompletePath returns earlier when there is none. For "speed"
    // and "spin" the length drops from 5 to 2, giving "sp". It can only shrink from one candidate
    // to the next.
    const Text& first = candidates[0];
    std::uint64_t length = first.Length();
    for (std::uint64_t i = 1; i < candidates.Count(); ++i) {
        const Text& other = candidates[i];
        std::uint64_t n = 0;
        while (n < length && n < other.Length() && other[n] == first[n])
            ++n;
        length = n;
    }
    return first.SubString(0, length);
}

} // namespace

Text Interpreter::CompletePath(const Text& path, StringList& candidates, unsigned groups)
{
    candidates.Clear();
    CutPath(path);
    if (pathSegments.IsEmpty())
        return Text();
    const bool absolute = path.Length() > 0 && path[0] == '/';
    const std::shared_ptr<Folder> folder = ResolveFolder(absolute);
    if (!folder)
        return Text();
    // The last segment is the unfinished name; those before it have to be existing folders. For
    // "/a/b/sp" leading is 2, the stem becomes "/a/b/" and typed is "sp".
    const std::uint64_t leading = pathSegments.Count() - 1;
    Text stem = absolute ? Text("/") : Text();
    if (leading > 0)
        stem = stem + pathSegments.fuse(0, leading, '/') + "/";
    const Text typed = pathSegments.Last();
    // Global commands are offered for a single segment only, the same condition under which
    // FindCommand looks them up.
    if ((groups & globalGroup) && leading == 0)
        Collect(globalCommands, stem, typed, "", candidates);
    if (groups & commandGroup)
        Collect(folder->commands, stem, typed, "", candidates);
    if (groups & variableGroup)
        Collect(folder->variables, stem, typed, "", candidates);
    // The trailing slash lets the next completion go on inside the folder.
    if (groups & folderGroup)
        Collect(folder->folders, stem, typed, "/", candidates);
    if (candidates.IsEmpty())
        return Text();
    // Equal names from two tables count as two candidates, and their common prefix is then the
    // whole name.
    return candidates.Count() == 1 ? candidates[0] : CommonPrefix(candidates);
}

Text Interpreter::CompleteItem(const Text& path, StringList& candidates)
{
    return CompletePath(path, candidates, globalGroup | commandGroup | variableGroup | folderGroup);
}

Text Interpreter::CompleteVariable(const Text& path, StringList& candidates)
{
    return CompletePath(path, candidates, variableGroup | folderGroup);
}

Text Interpreter::CompleteFolder(const Text& path, StringList& candidates)
{
    return CompletePath(path, candidates, folderGroup);
}

Text Interpreter::Complete(const Text& line, StringList& candidates)
{
    candidates.Clear();
    // A local list, so completing a line leaves the words of the last executed statement alone;
    // pathSegments, however, is overwritten.
    StringList lineWords;
    (void)Tokenizer::Tokenize(line, wordConfiguration, lineWords);
    if (lineWords.IsEmpty())
        return Text();
    if (lineWords.Count() == 1)
        return CompleteItem(lineWords[0], candidates);
    const std::shared_ptr<Command> command = FindCommand(lineWords[0]);
    if (!command || command->GetCompletionKind() == completeNone)
        return line;
    // Rebuilt from the words, so several blanks between two words become one.
    const Text prefix = lineWords.fuse(0, lineWords.Count() - 1, ' ') + " ";
    Text completed;
    // The command's kind applies to the last word whatever its position: for "set a b" it is "b"
    // that is completed as a variable.
    switch (command->GetCompletionKind()) {
    case completeFolder: completed = CompleteFolder(lineWords.Last(), candidates); break;
    case completeVariable: completed = CompleteVariable(lineWords.Last(), candidates); break;
    case completeAny: completed = CompleteItem(lineWords.Last(), candidates); break;
    default: return prefix; // free text: nothing to offer for the typed word
    }
    // No match gives an empty text rather than the bare prefix, so the caller can tell it from a
    // completion.
    return completed.IsNotEmpty() ? prefix + completed : Text();
}

} // namespace CLI
