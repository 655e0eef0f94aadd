// screen.h - where the console's texts go: standard output, standard error and the usable width.
//
// Texts are the network's 8-bit texts; an implementation writes them in the terminal's encoding.
#pragma once

#include <string>

namespace Helmdesk {

class Screen {
public:
    virtual ~Screen() = default;
    /// Writes text to standard output as it stands (no newline added).
    virtual void Write(const std::string& text) = 0;
    /// Writes text and a newline to standard error.
    virtual void WriteError(const std::string& text) = 0;
    /// Characters a line may hold: the terminal's columns minus one; 0 when output is no terminal.
    virtual unsigned Width() = 0;
};

} // namespace Helmdesk
