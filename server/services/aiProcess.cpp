// aiProcess.cpp - the AI player process.
#include "server/services/aiProcess.h"

#include <cstring>
#include <string>

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/string/conversion.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/objects/faction.h"
#include "shared/runtimeConfig/logging.h"

namespace AIProcess {

namespace {

// Begin fills this before Start reads it, and keeps it to compare with the token of a later Begin.
CryptographicID accessToken;

StringTemplate<char> Narrow(const StringW& text)
{
    std::string bytes;
    // Keeps the low byte of each UTF-16 unit, so U+0141 comes out as 0x41, "A". That is enough for
    // the failure report; the launch itself uses the wide originals.
    for (std::uint64_t i = 0; i < text.Length(); ++i)
        bytes += static_cast<char>(text.c_str()[i] & 0xFF);
    return StringTemplate<char>(bytes.c_str());
}

StringW Widen(const StringTemplate<char>& text)
{
    std::u16string wide;
    // The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (std::uint64_t i = 0; i < text.Length(); ++i)
        wide += static_cast<char16_t>(static_cast<unsigned char>(text.c_str()[i]));
    return StringW(wide.c_str());
}

void Start()
{
    const Location& where = ProgramLocation();
    const StringTemplate<char> parameters = Parameters();
    // Set before the start call, because a child receives its environment when it is created.
    process().SetEnvironment(
        {std::string(tokenVariable) + "=" + Bin2Str<sizeof accessToken.bytes>(accessToken.bytes).c_str()});
    if (process().Start(where.folder, where.program, Widen(parameters), false))
        return;
    const StringTemplate<char> text =
        StringTemplate<char>("process.Start(workingDirectory,path,parameterBuffer,false) (with workingDirectory='") +
        Narrow(where.folder) + "', path='" + Narrow(where.program) + "', and parameterBuffer='" + parameters +
        "') evaluates to false";
    QV_FATAL(text.c_str());
}

} // namespace

Location& ProgramLocation()
{
    // Start reads this when it runs, so a test must change it before calling Begin.
    static Location location{StringW(u"../client/"), StringW(u"../client/vantor")};
    return location;
}

StringTemplate<char> Parameters()
{
    return StringTemplate<char>("udpListen=false serverURL=localhost:") +
        StringTemplate<char>(static_cast<unsigned>(Server::basePort));
}

MonitoredProcess& process()
{
    static MonitoredProcess child;
    return child;
}

void Begin(const CryptographicID& token)
{
    // The token is replaced only while no child runs, so it matches what the running child was
    // given.
    if (!process().IsRunning()) {
        accessToken = token;
        Start();
        return;
    }
    const bool sameToken = token == accessToken;
    QV_ASSERT(sameToken);
}

void Update()
{
    // Id and started state are sampled before the tick, which may replace the child. Id 410 before
    // and 587 after logs one restart; an unchanged id logs nothing.
    const std::int32_t before = process().GetProcessId();
    const bool wasStarted = process().IsStarted();
    process().Update();
    if (wasStarted && process().GetProcessId() != before)
        Logging::Log({Logging::Severity::Debug, 0}, "AI player process restarted");
}

void Stop()
{
    process().Stop();
}

bool IsRunning()
{
    return process().IsRunning();
}

} // namespace AIProcess
