// keyLoop.h - the interactive console's main loop: keys from a source into the line editor until
// the console asks to end.
//
// Promises:
//   1. exitRequested is tested before every key, so the bytes after an "exit" line are not used.
//   2. A close request from the source goes to Console::OnConsoleCtrl and ends the loop at its
//      next test; the end of the input, or a failed read, ends the loop at once.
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
};

/// Runs until console.exitRequested (promises 1 and 2).
void KeyLoop(KeySource& source, Console& console, LineEditor& editor);

} // namespace Helmdesk
