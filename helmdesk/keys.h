// keys.h - the bytes a terminal sends, turned into the keys the line editor knows.
//
// A terminal sends most keys as one byte and the arrows and other special keys as escape
// sequences; the seven non-ASCII letters of the network alphabet come as two-byte UTF-8.
// Promises:
//   1. ESC [ A and ESC O A are Up, ESC [ B and ESC O B are Down; every other escape sequence is
//      swallowed whole (ESC [ parameters final byte, ESC O and one byte, ESC and one byte). An
//      ESC after which the input pauses (Pause) is the Escape key alone: ignored, and the byte
//      after the pause is read afresh.
//   2. 127 and 8 are Backspace (8), 10 and 13 Enter (kept as they came), 9 Tab; every other byte
//      below 128 is passed on as it came, for the editor to take or ignore.
//   3. A UTF-8 sequence whose character is one of the seven letters becomes that letter's single
//      byte; every other sequence of two or more bytes, and a stray continuation byte, is
//      swallowed whole.
#pragma once

#include <cstdint>

namespace Helmdesk {

/// One key as the editor sees it.
struct Key {
    enum Kind : std::uint8_t { None, Code, Up, Down };
    Kind kind = None;
    std::uint8_t code = 0; ///< the byte of a Code key
    bool operator==(const Key&) const = default;
};

/// Feeds bytes in order; keeps the state of a sequence that spans two reads.
class KeyDecoder {
public:
    /// The key that this byte completes; kind None while a sequence goes on or was swallowed.
    Key Feed(std::uint8_t byte);
    /// The last byte fed was an ESC that may still begin a sequence: the caller waits briefly
    /// for the next byte and calls Pause when none comes.
    bool AwaitsEscapeEnd() const { return state == Escape; }
    /// No byte followed within the wait: a pending ESC was the Escape key alone (promise 1).
    void Pause();

private:
    enum State : std::uint8_t { Ground, Escape, Csi, Ss3, Utf8 };
    State state = Ground;
    bool parameters = false;    ///< the escape sequence carries parameter bytes (ESC [ 1 ; 5 A is no arrow)
    std::uint8_t lead = 0;      ///< lead byte of the UTF-8 sequence being read
    std::uint8_t remaining = 0; ///< continuation bytes still expected
};

/// The single byte of a two-byte UTF-8 letter of the network alphabet, 0 for any other pair.
std::uint8_t AlphabetLetterOfUtf8(std::uint8_t lead, std::uint8_t trail);

} // namespace Helmdesk
