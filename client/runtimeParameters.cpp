// runtimeParameters.cpp - the command line's pairs, the parameters and the start of the log.
#include "client/runtimeParameters.h"

#include <cstdlib>
#include <exception>

#include "client/fatal.h"
#include "client/net.h"
#include "client/components/network/logProfile.h"
#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/except/fatal.h"
#include "include/filesystem/operations.h"
#include "include/string/conversion.h"
#include "platform/thread.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Client {

namespace {

using Logging::Severity;

// Turns the command line and an optional environment token into the process's RuntimeState, then
// contacts the named server and starts the game log. TakeEnvironmentToken and BuildCommandLine
// produce the two inputs, and ConfigureClient consumes them. It hands the environment token
// straight to SetRuntimeParameter and the text to ApplyCommandLine, which tokenizes it and calls
// SetRuntimeParameter for the pairs it finds. Faults travel as exceptions up to the catch in
// ConfigureClient, which reports them and stops before any contact or log. RuntimeState is shared
// without a lock, so the parameters have to be applied before other code reads them.
constexpr const char* tokenName = "aiAccessToken";

[[noreturn]] void Syntax(const StringTemplate<char>& text)
{
    throw Except::Program::ParameterFault((StringTemplate<char>("Configuration syntax violation: ") + text).c_str());
}

// Matches the separators of CommandLineConfiguration. If those change, this must change too, or
// MaskTokens would end a value at a different place than the tokenizer does.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

/// The line as it may be shown: the value after every aiAccessToken (past blanks, one '=' and
/// blanks) up to the next blank, or within its quotes, becomes "<token>" (invariant 1).
StringTemplate<char> MaskTokens(const StringTemplate<char>& line)
{
    // Works on the raw text because it serves lines that could not be tokenized. For example,
    // aiAccessToken = "ab cd" x becomes aiAccessToken = <token> x.
    const std::string text(line.data, line.length);
    const std::string name(tokenName);
    std::string out;
    std::size_t at = 0;
    for (std::size_t found = text.find(name); found != std::string::npos; found = text.find(name, at)) {
        std::size_t i = found + name.size();
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i < text.size() && text[i] == '=')
            ++i;
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        // Copies the text before the name, the name itself, the blanks and the '=' unchanged, so
        // the reader still sees which parameter was meant.
        out += text.substr(at, i - at);
        std::size_t end = i;
        if (end < text.size() && (text[end] == '"' || text[end] == '\'')) {
            const std::size_t close = text.find(text[end], end + 1);
            // Without a closing quote the value's end is unknown, so everything up to the end of
            // the line is masked. A missing quote is the usual reason for this text to be shown at
            // all.
            end = close == std::string::npos ? text.size() : close + 1;
        } else {
            while (end < text.size() && !IsBlank(text[end]))
                ++end;
        }
        // With nothing after the name or its '=', no mask is written, so the text does not suggest
        // a value that was never typed.
        if (end > i)
            out += tokenMask;
        // The search resumes behind the value, so the name occurring inside a masked value is not
        // matched again. The position moves forward with each match, which ends the loop.
        at = end;
    }
    out += text.substr(at);
    return StringTemplate<char>(out.c_str(), out.size());
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// The 32 token bytes from 64 hexadecimal digits; the reason of a refusal names no digit.
void DecodeToken(const StringTemplate<char>& value, CryptographicID& token)
{
    constexpr std::size_t digits = 2 * sizeof token.bytes;
    // Requires exactly two digits for each byte of the token. The message states only the length,
    // and its fixed "64" has to follow the size of token.bytes.
    if (value.length != digits)
        throw Except::Program::ParameterFault((StringTemplate<char>("Invalid length (") +
                                               StringTemplate<char>(static_cast<unsigned long long>(value.length)) +
                                               "). Expected 64 characters").c_str());
    // All digits are checked before the conversion writes anything, so a refused value leaves the
    // token as it was.
    for (std::uint64_t i = 0; i < value.length; ++i)
        if (!IsHexDigit(value.data[i]))
            throw Except::Program::ParameterFault("Invalid hexadecimal digit");
    Str2Bin(token.bytes, sizeof token.bytes, value.data, value.length);
}

// Prefers the project's own message over what(), and turns a null message into empty text so the
// string is not built from a null pointer.
StringTemplate<char> MessageOf(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Except::Exception*>(&e))
        return StringTemplate<char>(own->Message() ? own->Message() : "");
    return StringTemplate<char>(e.what());
}

} // namespace

// Created with the defaults of RuntimeState on the first call. Callers get a reference to the one
// object, so a change made through it is seen by all of them.
RuntimeState& Runtime()
{
    static RuntimeState state;
    return state;
}

// Built once, on the first call. Because '=' is an operator, name=value yields the three tokens
// name, = and value, which is the sequence ApplyCommandLine walks through.
const Tokenizer::Configuration& CommandLineConfiguration()
{
    static const Tokenizer::Configuration config = [] {
        Tokenizer::Configuration c;
        c.Reset();
        c.AddSeparators(" \t");
        c.AddTrimCharacters(" \t");
        c.AddQuote('"', 1);
        c.AddQuote('\'', 2);
        c.escapeCharacter = '\\';
        c.operators.Add("=");
        return c;
    }();
    return config;
}

// Logs the setting first and parses it afterwards, so a refused or unknown parameter also leaves
// its "Setting" line. Any fault is caught and thrown again with the name and the shown value in
// front. A parameter given twice keeps the later value.
void SetRuntimeParameter(const StringTemplate<char>& name, const StringTemplate<char>& value)
{
    const bool isToken = name == StringTemplate<char>(tokenName);
    const StringTemplate<char> shown = isToken ? StringTemplate<char>(tokenMask) : value;
    Logging::Log({Severity::Common, 0}, StringTemplate<char>("Setting `") + name + "` = '" + shown + "'");
    try {
        RuntimeState& state = Runtime();
        if (isToken) {
            state.ai = true;
            DecodeToken(value, state.token);
        } else if (name == StringTemplate<char>("udpListen")) {
            bool flag = false;
            if (!StringConversion::TryParseBool(value.data, value.length, flag))
                throw Except::Program::ParameterFault(
                    (StringTemplate<char>("Unable to parse udpListen='") + value + "' to bool").c_str());
            // Assigned only after the word has parsed, so a refused value leaves the previous
            // setting in place.
            state.udpListen = flag;
        } else if (name == StringTemplate<char>("serverURL")) {
            state.serverAddress = Network::ServerAddress::Parse(value);
            Logging::Log({Severity::Common, 0},
                         StringTemplate<char>("Server address set to ") + state.serverAddress.ToString());
        } else {
            throw Except::Program::ParameterFault(
                (StringTemplate<char>("`") + name + "` is not a recognized runtime parameter").c_str());
        }
    } catch (const std::exception& e) {
        throw Except::Program::ParameterFault((StringTemplate<char>("While parsing `") + name + "`='" + shown +
                                               "': " + MessageOf(e))
                                                  .c_str());
    }
}

// Applies each pair as soon as its value is reached. When a later part of the line is refused, the
// pairs before it stay applied. Empty text sets nothing and is no fault.
void ApplyCommandLine(const StringTemplate<char>& text)
{
    const Tokenizer::Configuration& config = CommandLineConfiguration();
    StringList tokens;
    if (!Tokenizer::Tokenize(text, config, tokens))
        Syntax(StringTemplate<char>("Unable to parse parameter line '") + MaskTokens(text) +
               "' (missing closing quotes perhaps?)");
    // The tokenizer does not see an operator on the line's last character: "name=" at the end
    // is the name and its '=', as "name =" is.
    if (tokens.Count() > 0) {
        StringTemplate<char>& last = tokens.Last();
        const bool quoted = last.data[0] == '"' || last.data[0] == '\'';
        // Has to run before the quotes are removed, because a quoted last token ending in '=' is a
        // value and must stay whole. The length test leaves a lone "=" alone. For example, a final
        // "serverURL=" becomes "serverURL" and "=", and is then refused as a missing value instead
        // of a missing '='.
        if (last.length > 1 && !quoted && last.data[last.length - 1] == '=') {
            last = StringTemplate<char>(last.data, last.length - 1);
            tokens.Append("=");
        }
    }
    Tokenizer::DequoteAll(tokens, config);

    // The loop has three states: nothing pending, a name pending, and a name with its '=' waiting
    // for a value. For udpListen = false, the name is stored, '=' sets expectingValue, and "false"
    // applies the pair and clears both for the next name.
    StringTemplate<char> pending;
    bool expectingValue = false;
    for (std::uint64_t i = 0; i < tokens.Count(); ++i) {
        const StringTemplate<char>& token = tokens[i];
        if (token == StringTemplate<char>("=")) {
            if (pending.IsEmpty())
                Syntax("Missing parameter name before '='");
            expectingValue = true;
        } else if (expectingValue) {
            SetRuntimeParameter(pending, token);
            pending = StringTemplate<char>();
            expectingValue = false;
        } else if (pending.IsNotEmpty()) {
            // Either of the two may be a token typed without its '='.
            const bool hidden = pending == StringTemplate<char>(tokenName);
            Syntax(StringTemplate<char>("Found multiple tokens ('") + pending + "' and '" +
                   (hidden ? StringTemplate<char>(tokenMask) : token) + "') without intermediate '='");
        } else {
            pending = token;
        }
    }
    if (expectingValue)
        Syntax(StringTemplate<char>("Missing parameter value for '") + pending + "'");
    if (pending.IsNotEmpty())
        Syntax(StringTemplate<char>("Missing '=' and parameter value for '") + pending + "'");
}

StringTemplate<char16_t> BuildCommandLine(int argc, char** argv)
{
    std::u16string wide;
    for (int i = 1; i < argc; ++i) {
        wide += u' ';
        for (const char* c = argv[i]; *c; ++c)
            wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
    }
    return StringTemplate<char16_t>(wide.c_str());
}

std::optional<std::string> TakeEnvironmentToken()
{
    const char* value = Platform::EnvironmentValue(tokenVariable);
    if (!value)
        return std::nullopt;
    // Copied before the variable is erased, so the result does not depend on the environment's own
    // storage. A variable set to empty text gives an empty string, not nullopt, and is later
    // refused for its length.
    std::string token(value);
    Platform::EraseEnvironmentValue(tokenVariable);
    return token;
}

bool ConfigureClient(const StringTemplate<char16_t>& commandLine, const std::optional<std::string>& environmentToken)
{
    try {
        // 1. Narrowed byte by byte: each 16-bit unit keeps its low byte.
        std::string narrow;
        for (std::uint64_t i = 0; i < commandLine.length; ++i)
            narrow += static_cast<char>(commandLine.data[i] & 0xFF);
        // Applied before the command line, so an aiAccessToken given there replaces the one from
        // the environment.
        if (environmentToken)
            SetRuntimeParameter(tokenName, StringTemplate<char>(environmentToken->c_str(), environmentToken->size()));
        // 2. - 5.
        ApplyCommandLine(StringTemplate<char>(narrow.c_str(), narrow.size()));
    } catch (const std::exception& e) {
        // 6.
        OnFatalError(Except::TFatalReport(QV_HERE, MessageOf(e).c_str()));
        return false;
    }
    // 7.
    const RuntimeState& state = Runtime();
    // The contact waits until all pairs are applied, so a serverURL given twice contacts only the
    // last address.
    if (state.serverAddress.host.IsNotEmpty())
        if (Net* net = InstalledNet())
            net->AddServer(state.serverAddress);
    // 8. - 9.
    Except::fatalHandler = &OnFatalError;
    // Chosen again because the command line may have set ai after the caller's first choice. It
    // has to precede the ConfigFile calls below, whose paths lie in the per-user folder.
    Network::SelectLogProfile(state.ai);
    if (FileSystem::CreateDirectory(RuntimeConfig::ConfigFile(u"logs"), true) == nullptr)
        QV_FATAL("[FileSystem::CreateDirectory(RuntimeConfig::ConfigFile(\"logs\"))] evaluates to false");
    // 10.
    Logging::StartNew(RuntimeConfig::ConfigFile(StringTemplate<char16_t>(u"logs/client_") +
                                                StringTemplate<char16_t>(Logging::TimeStamp(true).c_str())),
                      u".log");
    return true;
}

} // namespace Client
