// keys.cpp - the terminal byte decoder.
#include "helmdesk/keys.h"

#include "include/package/net_string.h"

namespace Helmdesk {

std::uint8_t AlphabetLetterOfUtf8(std::uint8_t lead, std::uint8_t trail)
{
    if (lead != 0xC3 || (trail & 0xC0) != 0x80)
        return 0; // the seven letters all lie in U+00C0..U+00FF
    const auto letter = static_cast<std::uint8_t>(0xC0 | (trail & 0x3F));
    return Package::IsNetStringCharacter(static_cast<char>(letter)) ? letter : 0;
}

void KeyDecoder::Pause()
{
    if (state == Escape)
        state = Ground;
}

Key KeyDecoder::Feed(std::uint8_t byte)
{
    switch (state) {
    case Escape:
        state = byte == '[' ? Csi : byte == 'O' ? Ss3 : Ground;
        parameters = false;
        return {};
    case Csi:
        if (byte >= 0x40 && byte <= 0x7E) { // the final byte ends the sequence
            state = Ground;
            if (byte == 'A' && !parameters)
                return {Key::Up, 0};
            if (byte == 'B' && !parameters)
                return {Key::Down, 0};
        } else if (byte >= 0x20 && byte <= 0x3F) {
            parameters = true;
        } else {
            state = Ground; // not a parameter or intermediate byte: a broken sequence ends here
        }
        return {};
    case Ss3:
        state = Ground;
        if (byte == 'A')
            return {Key::Up, 0};
        if (byte == 'B')
            return {Key::Down, 0};
        return {};
    case Utf8:
        if ((byte & 0xC0) != 0x80) {
            state = Ground; // the sequence broke off; this byte starts afresh
            return Feed(byte);
        }
        if (--remaining > 0) {
            lead = 0; // three bytes or more: never a letter of the alphabet
            return {};
        }
        state = Ground;
        if (const std::uint8_t letter = lead ? AlphabetLetterOfUtf8(lead, byte) : 0)
            return {Key::Code, letter};
        return {};
    case Ground:
        break;
    }
    if (byte == 27) {
        state = Escape;
        return {};
    }
    if (byte == 127 || byte == 8)
        return {Key::Code, 8};
    if (byte < 0x80)
        return {Key::Code, byte};
    if (byte >= 0xC2 && byte <= 0xF4) {
        state = Utf8;
        lead = byte;
        remaining = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    }
    return {}; // a stray continuation byte or a byte no UTF-8 text holds
}

} // namespace Helmdesk
