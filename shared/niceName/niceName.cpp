// niceName.cpp - the two word lists and the name formula.
#include "shared/niceName/niceName.h"

#include "include/container/buffer.h"
#include "include/except/assert.h"
#include "include/filesystem/path.h"
#include "include/string/string_file.h"

namespace NiceName {

namespace {

using WordList = Container::Buffer<StringTemplate<char>, 128, Strategy::CommonStrategy<Strategy::AdoptStrategyPlugin>>;

// Built on first use (no start-up work before main); destroyed at exit.
WordList& Nouns()
{
    static WordList list;
    return list;
}

WordList& Adjectives()
{
    static WordList list;
    return list;
}

// Invariant 1: ASCII lower case, then the first character upper case.
void Normalise(StringTemplate<char>& word)
{
    for (std::uint64_t i = 0; i < word.length; ++i)
        if (word.data[i] >= 'A' && word.data[i] <= 'Z')
            word.data[i] = static_cast<char>(word.data[i] - 'A' + 'a');
    if (word.IsNotEmpty() && word.data[0] >= 'a' && word.data[0] <= 'z')
        word.data[0] = static_cast<char>(word.data[0] - 'a' + 'A');
}

void ReadWords(StringFile& file, WordList& list)
{
    StringTemplate<char> line;
    while (file.ReadLine(line)) {
        Normalise(line);
        StringTemplate<char> word(line);
        list.Append(word);
    }
}

} // namespace

void Load(const StringTemplate<char16_t>& prePath)
{
    StringFile file; // no flags: no comment markers, empty lines skipped
    QV_ASSERT1(file.Open(prePath + u"resources/nice/nouns.txt"), FileSystem::GetWorkingDirectory());
    ReadWords(file, Nouns());
    QV_ASSERT(file.Open(prePath + u"resources/nice/adjectives.txt"));
    ReadWords(file, Adjectives());
    file.Close();
}

StringTemplate<char> Generate(std::uint64_t value)
{
    const WordList& nouns = Nouns();
    const char letter = static_cast<char>('A' + static_cast<std::uint8_t>(value >> 32) % 26);
    const unsigned int number = static_cast<unsigned int>((value >> 40) % 100);
    StringTemplate<char> name;
    if (nouns.IsNotEmpty()) // invariant 4
        name = nouns[static_cast<std::uint32_t>(value) % nouns.Count()] + ' ';
    return (name + letter) + StringTemplate<char>(number);
}

std::uint64_t NounCount()
{
    return Nouns().Count();
}

std::uint64_t AdjectiveCount()
{
    return Adjectives().Count();
}

void ClearForTest()
{
    Nouns().Clear();
    Adjectives().Clear();
}

} // namespace NiceName
