// systemScreen.cpp - the screen and the completion over the platform layer.
#include "helmdesk/systemScreen.h"

#include <cstdint>

#include "platform/descriptor.h"
#include "platform/os.h"
#include "platform/terminal.h"

namespace Helmdesk {

// Connects the console to the process's descriptors: texts leave as UTF-8, and blocking waits
// watch their own descriptor beside the close-signal pipe. SystemKeySource::Read and
// WaitForCompletionOrClose share WaitBeside, which tells readable input, failure and a close
// signal apart. PipeCompletion turns Set into a readable descriptor for that wait.
std::string ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // The top two bits go into the lead byte and the low six into the trail byte: 0xE4
            // becomes 0xC3 0xA4.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

void SystemScreen::Write(const std::string& text)
{
    const std::string bytes = ToUtf8(text);
    Platform::WriteStdOut(bytes.data(), bytes.size());
}

void SystemScreen::WriteError(const std::string& text)
{
    const std::string bytes = ToUtf8(text) + "\n";
    Platform::WriteStdErr(bytes.data(), bytes.size());
}

unsigned SystemScreen::Width()
{
    const unsigned columns = Platform::TerminalColumns();
    // 80 columns give 79; the test keeps 0 from wrapping round to a huge unsigned value.
    return columns > 0 ? columns - 1 : 0;
}

PipeCompletion::PipeCompletion()
{
    Platform::CreatePipe(ends[0], ends[1]);
}

PipeCompletion::~PipeCompletion()
{
    Platform::CloseDescriptor(ends[0]);
    Platform::CloseDescriptor(ends[1]);
}

namespace {
/// Waits on fd and the close-signal pipe: 1 fd is readable, 0 failure, -1 a close signal.
long WaitBeside(int fd, std::uint32_t& controlType)
{
    const int watched[2] = {fd, Platform::CloseSignalPipe()};
    for (;;) {
        const int ready = Platform::WaitReadable(watched, watched[1] >= 0 ? 2 : 1, -1);
        if (ready == 0)
            return 1;
        if (ready != 1)
            return 0;
        unsigned char type = 0;
        // When no byte could be read, the loop waits again and reports nothing.
        if (Platform::ReadDescriptor(watched[1], &type, 1, false) == 1) {
            controlType = type;
            return -1;
        }
    }
}
} // namespace

long SystemKeySource::Read(unsigned char* buffer, std::size_t capacity, std::uint32_t& controlType)
{
    const long ready = WaitBeside(0, controlType);
    if (ready <= 0)
        return ready;
    const std::int64_t n = Platform::ReadDescriptor(0, buffer, capacity, false);
    // End of input and a read error both become 0, because -1 is reserved for a close signal.
    return n > 0 ? static_cast<long>(n) : 0;
}

bool SystemKeySource::ReadableWithin(int waitMs)
{
    const int watched[2] = {0, Platform::CloseSignalPipe()};
    // Any result but -2 gives true, a pending close signal included.
    return Platform::WaitReadable(watched, watched[1] >= 0 ? 2 : 1, waitMs) != -2;
}

bool WaitForCompletionOrClose(const PipeCompletion& done, std::uint32_t& controlType)
{
    return WaitBeside(done.ReadEnd(), controlType) >= 0;
}

void PipeCompletion::Set()
{
    // The exchange lets one caller through, so repeated or concurrent calls write a single byte.
    if (set.exchange(true))
        return;
    const char byte = 1;
    Platform::WriteDescriptor(ends[1], &byte, 1); // never read back: the end stays readable
}

} // namespace Helmdesk
