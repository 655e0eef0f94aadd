// twrap.h - breaks a help text into lines of at most 80 characters for the comment lines of the
// settings and configuration files.
//
// Promises:
//   1. No line is longer than 80 characters, and the first is never longer than 79.
//   2. Lines break at whitespace where they can and inside a word where they must; a line feed
//      or carriage return forces a break, and the line after it begins with that character,
//      stored as a blank. Tabs, line feeds and carriage returns inside a line become blanks.
//   3. Whitespace is exactly blank, tab, line feed and carriage return; every other byte, from
//      128 up included, belongs to a word. Leading whitespace of a line is dropped; a line may end
//      in blanks.
//   4. An empty text, or one of whitespace only, gives no line.
//   5. Both file writers compare these lines byte for byte, so the walk keeps one long-standing
//      quirk: a text that begins with a line break cuts its first word after one character
//      ("\nabc" gives "a" and "bc").
// Every call returns lines of its own; the wrapper keeps no state.
#pragma once

#include <cstdint>
#include <functional>

#include "include/container/array.h"
#include "include/string/str_class.h"

/// The line limit.
constexpr std::uint64_t twrapLineLimit = 80;

/// The walk that decides the breaks: hands every line to sink as its start and its length.
void RunTWrap(const char* text, const std::function<void(std::uint64_t start, std::uint64_t length)>& sink);

/// The lines of the zero-terminated text.
Array<StringTemplate<char>, Strategy::Adopt> twrap(const char* text);
