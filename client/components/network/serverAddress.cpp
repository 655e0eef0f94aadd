// serverAddress.cpp - parsing and showing a server's address.
#include "client/components/network/serverAddress.h"

#include "include/except/exception.h"

namespace Network {

namespace {

// Turns a server's text into host and port and back. Parse cuts at the first colon and gives the
// rest to PortValue, which reads hexadecimal digits through HexValue and reports any fault as -1;
// Parse turns that into the exception.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// The port the text names, or -1 (promise 1). The value is checked digit by digit, so a long
/// text cannot wrap round to a valid port.
std::int64_t PortValue(const char* text, std::uint64_t length)
{
    std::uint64_t at = 0;
    int base = 10;
    // At least one digit must follow the prefix: "0x2807" gives 10247, while a bare "0x" is read
    // as decimal and fails at the 'x'.
    if (length > 2 && text[0] == '0' && text[1] == 'x') {
        base = 16;
        at = 2;
    } else if (length > 0 && text[0] == '+') {
        at = 1;
    }
    // Refuses an empty text and a lone "+", which would otherwise pass as port 0.
    if (at == length)
        return -1;
    std::int64_t value = 0;
    for (; at < length; ++at) {
        const int digit = base == 16 ? HexValue(text[at]) : (text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1);
        if (digit < 0)
            return -1;
        value = value * base + digit;
        // Tested after each digit, so value stays small: "65536" fails at its last digit, as 6553
        // * 10 + 6.
        if (value > 65535)
            return -1;
    }
    return value;
}

} // namespace

ServerAddress ServerAddress::Parse(const StringTemplate<char>& text)
{
    ServerAddress address;
    std::uint64_t colon = text.length;
    // Stops at the first colon, so "a:b:1" yields the port text "b:1", which is refused.
    for (std::uint64_t i = 0; i < text.length && colon == text.length; ++i)
        if (text.data[i] == ':')
            colon = i;
    if (colon == text.length) {
        address.host = text;
        return address;
    }
    address.host = StringTemplate<char>(text.data, colon);
    const StringTemplate<char> portText(text.data + colon + 1, text.length - colon - 1);
    const std::int64_t port = PortValue(portText.data, portText.length);
    if (port < 0)
        throw Except::Program::ParameterFault(
            (StringTemplate<char>("Unable to parse port component '") + portText + "' of '" + text + "'").c_str());
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

StringTemplate<char> ServerAddress::ToString() const
{
    if (port == defaultPort)
        return host;
    return host + ":" + StringTemplate<char>(static_cast<unsigned>(port));
}

} // namespace Network
