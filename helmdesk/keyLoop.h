// keyLoop.h - the interactive console's main loop: keys from a source into the line editor until
// the console asks to end.
//
// Promises:
//   1. exitRequested is tested before every key, so the bytes after an "exit" line are not used.
//   2. A close request from the source goes to Console::OnConsoleCtrl and ends the loop at its
//      next test; the end of the input, or a failed read, ends the loop at once.
//   3. A read that ends on an ESC waits up to escapeWaitMs for the next byte; when none comes,
//      the ESC was the Escape key alone and is ignored without touching the next key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "helmdesk/console.h"
#include "helmdesk/editor.h"

namespace Helmdesk {

/// Where keys come from: the terminal, or a test's script.
class KeySource {
public:
    virtual ~KeySource() = default;
    /// Blocks until bytes or a close request come: the count of bytes read into buffer (at most
    /// capacity), 0 at the end of the input or on a failure, -1 with controlType set for a close
    /// request of the console.
    virtual long Read(unsigned char* buffer, std::size_t capacity, std::uint32_t& controlType) = 0;
    /// Whether something can be read (bytes, the end or a close request) within waitMs.
    virtual bool ReadableWithin(int waitMs) = 0;
};

/// How long a read that ends on ESC waits for the rest of an escape sequence: a terminal sends
/// a sequence in one write, a person types the next key much later.
inline constexpr int escapeWaitMs = 50;

/// Runs until console.exitRequested (promises 1 to 3).
void KeyLoop(KeySource& source, Console& console, LineEditor& editor);

} // namespace Helmdesk
