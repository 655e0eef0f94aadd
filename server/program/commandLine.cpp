// commandLine.cpp - the command-line state machine and the usage text.
#include "server/program/commandLine.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "include/filesystem/path.h"
#include "include/string/conversion.h"
#include "platform/console_signal.h"
#include "server/worldFiles/snapshotPath.h"
#include "server/settings/startupState.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace ParameterConfig {

// Applies the command line to the start-up settings, one word per Process call. Option handles a
// word in state 0: it sets a flag at once, or changes state so that the next call takes its word
// as the value. Screen makes its own pass with a local counterpart of the state and leaves the
// settings alone, so it can run ahead of Process.
std::int32_t state = 0;

namespace {

/// Each byte of word becomes the 16-bit unit of the same value (0 to 255).
StringTemplate<char16_t> WidenBytes(const char* word)
{
    // The detour through unsigned char matters where char is signed: byte 0xE9 becomes 0x00E9,
    // whereas a direct cast would give 0xFFE9. Multi-byte sequences are not decoded, so two bytes
    // become two units.
    std::u16string wide;
    for (const char* c = word; *c; ++c)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
    return StringTemplate<char16_t>(wide.c_str());
}

bool EndsWithQrz(const char* word)
{
    const std::size_t n = std::strlen(word);
    // Keeps tail from pointing before the start of a short word.
    if (n < 3)
        return false;
    const char* tail = word + n - 3;
    // Folds ASCII letters only and so doesn't depend on the locale; "SAVE.QRZ" matches.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(tail[0]) == 'q' && lower(tail[1]) == 'r' && lower(tail[2]) == 'z';
}

bool Is(const char* word, const char* option)
{
    return std::strcmp(word, option) == 0;
}

void Option(const char* word)
{
    if (Is(word, "--test") || Is(word, "-t"))
        RuntimeConfig::testMode.store(true);
    else if (Is(word, "--rv4"))
        Server::remoteControlIPv6 = 0;
    else if (Is(word, "--port") || Is(word, "-p"))
        state = 1;
    else if (Is(word, "--offline") || Is(word, "-o"))
        Server::offline = true;
    else if (Is(word, "--loadAuto") || Is(word, "-a"))
        state = 4;
    else if (Is(word, "--help")) {
        Server::PrintUsage();
        Platform::EndProcess(0);
    } else if (Is(word, "--world") || Is(word, "-w"))
        state = 2;
    else if (Is(word, "-r") || Is(word, "--noRemote"))
        Server::remoteControlEnabled = false;
    else if (Is(word, "--load") || Is(word, "-l"))
        state = 3;
    else if (EndsWithQrz(word) && FileSystem::IsFile(WidenBytes(word))) {
        // Must be set before the nested call. In state 0 the word would come straight back to this
        // branch and recurse without end; in state 3 it is stored as the load path and the state
        // returns to 0.
        state = 3;
        Process(word);
        return; // the word was logged again by the nested call
    } else {
        Logging::Log({Logging::Severity::NonFatalError, 4},
                     StringTemplate<char>("Unsupported runtime parameter '") + word + "'");
        Server::PrintUsage();
    }
}

} // namespace

// A word that follows a value option is always taken as its value, even if it looks like an
// option. With "--port --offline" the second word fails to parse as a port, is logged, and offline
// mode stays off.
void Process(const char* word)
{
    Logging::Log({Logging::Severity::Debug, 0}, StringTemplate<char>("ParameterConfig::Process: '") + word + "'");
    switch (state) {
    case 0:
        Option(word);
        break;
    case 1: {
        std::uint16_t port = 0;
        if (StringConversion::TryParseUInt16(word, port)) {
            // The session port follows the base port: 5000 gives 5001. Both change together, and
            // only after a successful parse.
            Server::basePort = port;
            Server::sessionPort = static_cast<std::uint16_t>(port + 1);
            Logging::Log({Logging::Severity::Common, 0},
                         StringTemplate<char>("Base port redefined as ") + StringTemplate<char>(Server::basePort) +
                             ", session port set to " + StringTemplate<char>(Server::sessionPort));
        } else {
            Logging::Log({Logging::Severity::NonFatalError, 4},
                         StringTemplate<char>("Unable to convert '") + word + "' to a valid port number");
        }
        state = 0;
        break;
    }
    case 2: {
        // Decoding goes into a copy. If Str2Bin throws, the world id and startEmpty keep their
        // former values.
        TUniqueID id = Server::worldID;
        Str2Bin(id.bytes, sizeof id.bytes, word, std::strlen(word));
        Server::worldID = id;
        Logging::Log({Logging::Severity::Common, 0},
                     StringTemplate<char>("World ID set to ") + Bin2Str<16>(Server::worldID.bytes));
        state = 0;
        Server::startEmpty = true;
        break;
    }
    case 3:
        // Only stores the path, without opening the file. States 3 and 4 write the same setting,
        // so the last valid one on the line wins.
        Server::LoadPath() = WidenBytes(word);
        state = 0;
        break;
    case 4: {
        // Reset before parsing, so a good and a bad index both lead back to options.
        state = 0;
        std::uint64_t index = 0;
        if (StringConversion::TryParseUInt64(word, index))
            Server::LoadPath() = FileIO::GetSnapshotPath(index);
        else
            Logging::Log({Logging::Severity::NonFatalError, 4},
                         StringTemplate<char>("Unable to convert '") + word + "' to a valid index");
        break;
    }
    default:
        state = 0; // defence: no other state is ever set
        break;
    }
}

void Screen(int argc, char** argv)
{
    // 0 expects an option, 1 a value to skip, 2 a world id to test. Skipping values keeps this
    // pass in step with Process: in "--load --help" the second word is a file name, not a call for
    // help.
    std::int32_t expect = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (expect == 0) {
            if (Is(word, "--help")) {
                Server::PrintUsage();
                Platform::EndProcess(0);
            }
            if (Is(word, "--world") || Is(word, "-w"))
                expect = 2;
            else if (Is(word, "--port") || Is(word, "-p") || Is(word, "--load") || Is(word, "-l") ||
                     Is(word, "--loadAuto") || Is(word, "-a"))
                expect = 1; // a value follows; only the world id can refuse the line
            continue;
        }
        if (expect == 2) {
            // Scratch space; the decoded bytes are discarded, since only success or failure counts
            // here.
            unsigned char id[16];
            try {
                Str2Bin(id, sizeof id, word, std::strlen(word));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::fflush(stderr);
                Platform::EndProcess(1);
            }
        }
        // Each value option takes exactly one word.
        expect = 0;
    }
}

} // namespace ParameterConfig

namespace Server {

void PrintUsage()
{
    std::printf("\n");
    std::printf("usage: %s ...\n", programName);
    std::printf("  --load/-l [filename]\tload savegame\n");
    std::printf("  --loadAuto/-a [number]\tload auto-savegame. number=0 => most recent\n");
    std::printf("  --offline/-o \tstart offline\n");
    // The braces turn the port into the unsigned int that %u requires and would reject a narrowing
    // conversion at compile time.
    std::printf("  --port/-p [basePort]\tuse a non-default base port (%u is default)\n", unsigned{defaultBasePort});
    std::printf("  --noRemote/-r \tdisable remote control service\n");
    std::printf("  --rv4\tStart remote control service using IPv4\n");
    std::printf("  --test/-t \trun self-tests, then quit\n");
    std::printf("  --world/-w [worldID] \tuse custom world ID, and start empty\n");
    // Pushes the text out before a caller ends the process, as both "--help" paths do right away.
    std::fflush(stdout);
}

} // namespace Server
