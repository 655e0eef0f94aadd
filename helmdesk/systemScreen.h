// systemScreen.h - the console's screen and waits on this system: texts to standard output and
// error in UTF-8, the terminal's width, and the completion a waiting thread sees on a pipe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "helmdesk/console.h"
#include "helmdesk/keyLoop.h"
#include "helmdesk/screen.h"

namespace Helmdesk {

/// Standard output and error; the network's 8-bit letters are written as UTF-8.
class SystemScreen : public Screen {
public:
    void Write(const std::string& text) override;
    void WriteError(const std::string& text) override;
    /// The terminal's columns minus one, read on every call (the window may change); 0 when
    /// standard output is no terminal.
    unsigned Width() override;
};

/// Standard input (raw when it is a terminal) and the close-signal pipe, watched together.
class SystemKeySource : public KeySource {
public:
    long Read(unsigned char* buffer, std::size_t capacity, std::uint32_t& controlType) override;
    bool ReadableWithin(int waitMs) override;
};

/// The 8-bit text in UTF-8 (bytes above 127 are ISO 8859-1 characters).
std::string ToUtf8(const std::string& text);

/// A completion that a thread can wait for together with other descriptors.
class PipeCompletion : public Completion {
public:
    PipeCompletion();
    ~PipeCompletion() override;
    void Set() override;                   ///< makes ReadEnd readable (for good)
    int ReadEnd() const { return ends[0]; } ///< readable once set; -1 when no pipe could be made

private:
    int ends[2] = {-1, -1};
    std::atomic<bool> set{false}; ///< the byte went out
};

/// Waits for done or a close signal; true for done (or a failed wait), false with controlType
/// set for a close signal.
bool WaitForCompletionOrClose(const PipeCompletion& done, std::uint32_t& controlType);

} // namespace Helmdesk
