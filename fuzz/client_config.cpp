// client_config.cpp - fuzz target for the client's configuration: a command line, a per-user
// game.ini and an environment token, split from the input at its first two zero bytes.
//
// What must hold: nothing crashes or asserts; a refused command line is a ParameterFault; an
// environment token of hexadecimal digits appears in no error text and no log line; a rewritten
// game.ini reads back with the values the rewrite wrote (values holding "//" or "/*" excepted:
// the reader takes those for comments).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "client/components/network/logProfile.h"
#include "client/gameIni.h"
#include "client/runtimeParameters.h"
#include "fuzz/fuzz_check.h"
#include "include/except/exception.h"
#include "include/io/config.h"
#include "shared/runtimeConfig/logging.h"

namespace {

namespace fs = std::filesystem;

const char* const keys[] = {"kelmites/autoStartClientPath", "kelmites/autoStartClient", "kelmites/fixedServerPort",
                            "kelmites/fixedServerPortNumber"};

void QuietConsole(const char*) {}

struct Scene {
    fs::path root;
    fs::path userFile;
    fs::path logFile;

    Scene()
    {
        root = fs::temp_directory_path() / ("qv_fuzz_client_" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "documents");
        fs::create_directories(root / "data");
        ::setenv("XDG_DOCUMENTS_DIR", (root / "documents").string().c_str(), 1);
        // The console's lines go nowhere (the log file is what is checked) instead of piling up
        // in its queue from input to input; each input opens the log file anew.
        Logging::RedirectConsole(&QuietConsole);
        Logging::Stop();
        Network::SelectLogProfile(false);
        fs::current_path(root / "data");
        std::ofstream(root / "data" / "game.ini")
            << "[kelmites]\n\tautoStartClient = false\n\tfixedServerPort = true\n\tfixedServerPortNumber = 30000\n"
               "\tautoStartClientPath = \"KelmiteLogic/Client\"\n";
        userFile = root / "documents" / "My Games" / "Quorvane" / "client" / "player" / "game.ini";
        logFile = root / "game.log";
    }
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsHex(const std::string& text)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scene scene;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\0');
    const std::size_t second = first == std::string::npos ? std::string::npos : input.find('\0', first + 1);
    const std::string line = input.substr(0, first);
    const std::string ini = first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
    const std::string token = second == std::string::npos ? "" : input.substr(second + 1);

    Logging::OpenLogFile(StringW(scene.logFile.string().c_str()));
    Client::Runtime() = Client::RuntimeState{};
    std::string error;
    try {
        if (!token.empty())
            Client::SetRuntimeParameter("aiAccessToken", StringTemplate<char>(token.data(), token.size()));
        Client::ApplyCommandLine(StringTemplate<char>(line.data(), line.size()));
    } catch (const Except::Program::ParameterFault& fault) {
        error = fault.Message() ? fault.Message() : "";
    }
    if (token.size() >= 16 && IsHex(token) && line.find(token) == std::string::npos &&
        ini.find(token) == std::string::npos) {
        QV_FUZZ_CHECK(error.find(token) == std::string::npos);
        QV_FUZZ_CHECK(ReadAll(scene.logFile).find(token) == std::string::npos);
    }

    fs::create_directories(scene.userFile.parent_path());
    std::ofstream(scene.userFile, std::ios::binary | std::ios::trunc) << ini;
    Client::ClientConfigurations& c = Client::Configurations();
    c.base.Clear();
    c.user.Clear();
    c.output.Clear();
    c.rewrite = false;
    Client::ReadClientSettings();
    const std::string written = ReadAll(scene.userFile);
    if (written != ini) {
        Config::Container back;
        (void)back.LoadFromFile(StringW(scene.userFile.string().c_str()));
        for (const char* key : keys) {
            const Config::Context::Attribute* out = c.output.FindAttribute(key);
            QV_FUZZ_CHECK(out != nullptr);
            const std::string value(out->value.data, out->value.length);
            if (value.find("//") != std::string::npos || value.find("/*") != std::string::npos)
                continue;
            const Config::Context::Attribute* read = back.FindAttribute(key);
            QV_FUZZ_CHECK(read != nullptr);
            QV_FUZZ_CHECK(std::string(read->value.data, read->value.length) == value);
        }
    }
    // What the input read goes with it, so an input frees what it allocated.
    c.base.Clear();
    c.user.Clear();
    c.output.Clear();
    return 0;
}
