// gameIni.cpp - the reading of the client's settings and the rewrite of the user's file.
#include "client/gameIni.h"

#include <string>

#include "include/filesystem/operations.h"
#include "include/filesystem/path.h"
#include "include/string/conversion.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Client {

namespace {

using Logging::Severity;

// A relative name, resolved against the current directory, so the data folder has to be current
// when the settings are read. It serves both as the copy's source and as the base configuration.
constexpr const char16_t* baseFile = u"game.ini";

// Keeps the low 8 bits of each code unit, so U+0141 comes out as 'A' (0x41). The loss is
// acceptable in log lines; file access uses the UTF-16 path itself.
StringTemplate<char> LowBytes(const StringTemplate<char16_t>& text)
{
    std::string bytes;
    for (std::uint64_t i = 0; i < text.Length(); ++i)
        bytes += static_cast<char>(text.c_str()[i] & 0xFF);
    return StringTemplate<char>(bytes.c_str(), bytes.size());
}

StringTemplate<char16_t> Widen(const StringTemplate<char>& text)
{
    std::u16string wide;
    // The step through unsigned char prevents sign extension: byte 0xE9 becomes U+00E9, where a
    // signed char would give U+FFE9.
    for (std::uint64_t i = 0; i < text.length; ++i)
        wide += static_cast<char16_t>(static_cast<unsigned char>(text.data[i]));
    return StringTemplate<char16_t>(wide.c_str(), wide.size());
}

/// The key's value when the user's file holds it in a form that parses.
const Config::Context::Attribute* Present(const char* key)
{
    return Configurations().user.FindAttribute(key);
}

// Leaves value untouched when the key is missing or does not parse, so the caller stores the
// built-in default first. The result tells whether the user's file supplied the value.
bool ReadBool(const char* key, const char* fallback, bool& value)
{
    if (const Config::Context::Attribute* a = Present(key)) {
        bool parsed = false;
        if (StringConversion::TryParseBool(a->value.data, a->value.length, parsed)) {
            value = parsed;
            return true;
        }
    }
    ReadConfigValue(key, fallback);
    return false;
}

} // namespace

ClientSettings& Settings()
{
    static ClientSettings settings;
    return settings;
}

ClientConfigurations& Configurations()
{
    static ClientConfigurations configurations;
    return configurations;
}

void LoadUserConfig(const StringTemplate<char16_t>& path)
{
    ClientConfigurations& c = Configurations();
    c.path = path;
    (void)c.base.LoadFromFile(baseFile);
    if (!c.user.LoadFromFile(path)) {
        // Logged before the assignment below, which replaces c.user together with its errorText.
        Logging::Log({Severity::Common, 0}, StringTemplate<char>("Unable to load user configuration from '") +
                                                LowBytes(path) + "': '" + c.user.errorText +
                                                "'. Attempting to load original config");
        // Keys found in the base now pass for the user's own: their values count in this run and
        // raise no rewrite flag.
        c.user = c.base;
    }
    // Fallbacks are defined in this copy, so Present keeps answering from what was loaded.
    c.output = c.user;
}

void ReadConfigValue(const StringTemplate<char>& key, const StringTemplate<char>& fallback)
{
    ClientConfigurations& c = Configurations();
    StringTemplate<char> value = fallback;
    StringTemplate<char> comment;
    // The value found here goes to the output and not to the running settings. With no port in the
    // user's file and 31000 in the base, this run uses 30000 and 31000 is what gets written back.
    if (const Config::Context::Attribute* found = c.base.FindAttribute(key)) {
        value = found->value;
        comment = found->comment;
        Logging::Log({Severity::NonFatalError, 0}, StringTemplate<char>("Config error: '") + key +
                                                       "' not found. Defaulting to '" + value + "'");
    } else {
        Logging::Log({Severity::NonFatalError, 0}, StringTemplate<char>("Config error: '") + key +
                                                       "' not found in actual or base configuration. Defaulting to '" +
                                                       fallback + "'");
    }
    if (Config::Context::Attribute* defined = c.output.Define(key, value))
        defined->comment = comment;
    c.rewrite = true;
}

void RewriteUserConfig()
{
    ClientConfigurations& c = Configurations();
    if (!c.rewrite)
        return;
    Logging::Log({Severity::Common, 0}, StringTemplate<char>("Rewriting configuration (") + LowBytes(c.path) + ")");
    (void)c.output.SaveToFile(c.path, "Quorvane Client");
    // A second call then writes nothing until another fallback is taken.
    c.rewrite = false;
}

void ReadClientSettings()
{
    // 1. A failed copy is not reported: the load below says what is missing.
    const StringTemplate<char16_t> path = RuntimeConfig::ConfigFile(u"game.ini");
    // Copied just when absent, so the user's own edits survive a start.
    if (!FileSystem::IsFile(path))
        (void)FileSystem::Copy(baseFile, path, false);
    // 2.
    LoadUserConfig(path);
    // 3. In the table's order; a fallback leaves the built-in default in place for this run.
    ClientSettings& s = Settings();
    s.logicProgramPath = u".";
    if (const Config::Context::Attribute* a = Present("kelmites/autoStartClientPath"))
        s.logicProgramPath = Widen(a->value);
    else
        ReadConfigValue("kelmites/autoStartClientPath", ".");
    s.autoStartClient = false;
    (void)ReadBool("kelmites/autoStartClient", "false", s.autoStartClient);
    s.fixedServerPort = true;
    (void)ReadBool("kelmites/fixedServerPort", "true", s.fixedServerPort);
    s.fixedServerPortNumber = 30000;
    int number = 0;
    const Config::Context::Attribute* a = Present("kelmites/fixedServerPortNumber");
    // The range test has to precede the cast to 16 bits below: 70000 would otherwise wrap to port
    // 4464.
    if (a && StringConversion::TryParseInt(a->value.c_str(), number) && number >= 0 && number <= 65535)
        s.fixedServerPortNumber = number;
    else
        ReadConfigValue("kelmites/fixedServerPortNumber", "30000");
    // The number is read and checked even when the fixed port is off; then the link still gets 0.
    s.logicLinkPort = s.fixedServerPort ? static_cast<std::uint16_t>(s.fixedServerPortNumber) : 0;

    // The built-in path "." is a folder, so switching autoStartClient on without setting a path
    // launches nothing.
    s.launchLogicProgram = s.autoStartClient && s.logicProgramPath.IsNotEmpty() && !FileSystem::IsFolder(s.logicProgramPath);
    if (s.autoStartClient && !s.launchLogicProgram)
        Logging::Log({Severity::NonFatalError, 0},
                     StringTemplate<char>("Config error: 'kelmites/autoStartClientPath' ('") + LowBytes(s.logicProgramPath) +
                         "') names no program. The Kelmite logic program will not be launched");
    // 4.
    RewriteUserConfig();
}

} // namespace Client
