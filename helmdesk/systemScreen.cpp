// systemScreen.cpp - the screen and the completion over the platform layer.
#include "helmdesk/systemScreen.h"

#include <cstdint>

#include "platform/descriptor.h"
#include "platform/os.h"
#include "platform/terminal.h"

namespace Helmdesk {

std::string ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out += c;
        } else {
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

void PipeCompletion::Set()
{
    if (set.exchange(true))
        return;
    const char byte = 1;
    Platform::WriteDescriptor(ends[1], &byte, 1); // never read back: the end stays readable
}

} // namespace Helmdesk
