// main.cpp - every benchmark program's entry point. The benchmarks run in a fresh temporary
// folder, removed at the end: the server's start-up writes its settings ("config/server.ini")
// and planet files into the working folder, which would otherwise be wherever the program ran.
// Standard output carries the benchmark report alone (a --benchmark_format=json report is
// JSON): the game's own lines (the game log's console lines, the grid's progress lines) go to
// standard error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "shared/runtimeConfig/logging.h"

namespace {

void ToStandardError(const char* line)
{
    std::fputs(line, stderr);
}

std::filesystem::path MakeRunFolder()
{
    const auto base = std::filesystem::temp_directory_path();
    for (auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();; ++stamp) {
        const auto folder = base / ("qv_bench." + std::to_string(stamp));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error))
            return folder;
        if (error)
            return {};
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The report goes through std::cout, which holds the standard output stream it was built
    // with; what the game's code writes to stdout goes to standard error from here on.
    stdout = stderr;
    Logging::RedirectConsole(&ToStandardError);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::error_code error;
    const auto start = std::filesystem::current_path(error);
    const auto folder = MakeRunFolder();
    if (folder.empty() || (std::filesystem::current_path(folder, error), error)) {
        std::fprintf(stderr, "Unable to make a temporary working folder for the benchmarks\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::current_path(start.empty() ? folder.parent_path() : start, error);
    std::filesystem::remove_all(folder, error);
    return 0;
}
