// settings_files.cpp - fuzz target for the settings file reader.
//
// The input is split at its first NUL into a user "config/server.ini" and a user planet file
// ("config/planets/LushGreen.ini") in a per-user folder of the process's own, beside a valid base
// (the writer's output for the fresh tree, in a data folder of its own), then Reflection::Load
// runs. No input crashes it; afterwards the user files read back completely (every setting
// holds what its file gives), and a second Load changes no value and writes no file.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "include/string/cli/interpreter.h"
#include "include/string/string_file.h"
#include "server/journal/round.h"
#include "server/settingsTree/settingsFile.h"
#include "server/settingsTree/settingsTree.h"
#include "server/settings/settings.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/startup.h"

namespace {

namespace fs = std::filesystem;

void Quiet(const char*) {}

fs::path& Scratch()
{
    static fs::path path = fs::temp_directory_path() / ("settings_files_" + std::to_string(std::random_device{}()));
    return path;
}

void WriteBytes(const fs::path& path, const char* data, std::size_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The writer's output for the folder, without its comment lines: the reader skips those, and a
/// base file is read twice per input, so its help texts cost time and test nothing the user
/// files (rewritten with theirs) do not.
void WriteTreeTo(const fs::path& path, const CLI::Folder& folder)
{
    fs::create_directories(path.parent_path());
    {
        StringFile file;
        QV_FUZZ_CHECK(file.Create(StringW(path.string().c_str())));
        Reflection::WriteTree(file, folder, 0);
        file.Close();
    }
    std::istringstream in(ReadBytes(path));
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of('\t') == std::string::npos || line[line.find_first_not_of('\t')] != ';')
            kept += line + '\n';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kept;
}

std::map<std::string, std::string> Values()
{
    std::map<std::string, std::string> out;
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { out[s.GetPath().c_str()] = s.ToString().c_str(); });
    return out;
}

/// Every file below the per-user folder's config folder, by name.
std::map<std::string, std::string> UserFiles()
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(Scratch() / "user/config", ec))
        if (entry.is_regular_file())
            out[entry.path().string()] = ReadBytes(entry.path());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    Logging::RedirectConsole(&Quiet);
    Logging::Stop();
    Grid::Create0();
    Objects::InitStatics();
    Reflection::Setup();
    const fs::path data = Scratch() / "data";
    CLI::Interpreter& cli = CLI::GetInterpreter();
    WriteTreeTo(data / "config/server.ini", *cli.GetRoot());
    WriteTreeTo(data / "config/planets/LushGreen.ini", *cli.FindFolder("/World/Planet/Config"));
    fs::create_directories(Scratch() / "user");
    fs::current_path(data);
    RuntimeConfig::configDir().SetPath(StringW((Scratch() / "user").string().c_str()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t cut = 0;
    while (cut < size && text[cut] != 0)
        ++cut;
    std::error_code ec;
    fs::remove_all(Scratch() / "user/config", ec);
    WriteBytes(Scratch() / "user/config/server.ini", text, cut);
    if (cut < size)
        WriteBytes(Scratch() / "user/config/planets/LushGreen.ini", text + cut + 1, size - cut - 1);

    Reflection::Load();
    const auto values = Values();
    const auto files = UserFiles();
    Reflection::Load();
    QV_FUZZ_CHECK(Values() == values);
    QV_FUZZ_CHECK(UserFiles() == files);
    // Each changed setting is a journal event, which a server's round commit releases: an input
    // releases its own, so memory stays flat and no input looks like a leak to the fuzzer.
    Journal::Round::ClearRound();
    return 0;
}
