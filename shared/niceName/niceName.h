// niceName.h - short readable display names ("Raven C7") made from 64-bit numbers.
//
// Entities and factions are named from the first eight bytes of their id, so one id gives the
// same name in every program that loaded the same word lists. The lists come from two text files,
// one word per line, loaded once at start-up before any name is made; afterwards Generate only
// reads them and may run on any thread.
//
// Invariants:
//  1. Every loaded word is lower case with its first character upper case (ASCII letters only;
//     other characters are kept), and empty lines are never words.
//  2. Generate(v) depends only on v and the noun list: noun (low 32 bits mod the noun count), a
//     blank, a capital letter ('A' + bits 32..39 mod 26) and a number (bits 40..63 mod 100,
//     no leading zero).
//  3. Lists are only appended to: a second Load appends the words again.
//  4. With no nouns loaded, Generate gives the letter and number alone (never a division by 0).
#pragma once

#include <cstdint>

#include "include/string/str_class.h"

namespace NiceName {

/// Where each program finds "resources/nice/": the client below its working directory, the
/// server in the client's folder beside its own.
inline constexpr const char16_t* clientPrePath = u"";
inline constexpr const char16_t* serverPrePath = u"../client/";

/// Loads "resources/nice/nouns.txt" and "resources/nice/adjectives.txt" below prePath (relative
/// to the working directory); a file that cannot be opened is a fatal assertion. Main thread,
/// before other threads make names.
void Load(const StringTemplate<char16_t>& prePath = StringTemplate<char16_t>(clientPrePath));

/// The display name of value (invariant 2).
StringTemplate<char> Generate(std::uint64_t value);

/// Words loaded so far.
std::uint64_t NounCount(); ///< words of the noun list
std::uint64_t AdjectiveCount(); ///< words of the adjective list
/// Empties both lists, so a test starts from none; never called by the programs (invariant 3).
void ClearForTest();

} // namespace NiceName
