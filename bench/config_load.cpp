// config_load.cpp - loading an ini file whose every line is faulty, and one attribute whose
// comment is a million "a: " prefixes, each beside a file of valid attributes loaded in the same run.
//
// Each faulty line appends a report to the error text; the load must stay linear in the number
// of lines (a report appended by copying the whole text so far would be quadratic). The counter
// vs_valid_lines is the faulty load's time over the valid load's time for the same line count. The
// comment stripping must be linear too: vs_valid_lines there compares it with valid lines of the
// same byte count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "include/io/config.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path WriteComment(const char* name, std::int64_t prefixes)
{
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream out(path, std::ios::binary);
    out << "; ";
    for (std::int64_t i = 0; i < prefixes; ++i)
        out << "a: ";
    out << "rest\na = 1\n";
    return path;
}

std::filesystem::path WriteLines(const char* name, std::int64_t lines, bool faulty)
{
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t i = 0; i < lines; ++i) {
        if (faulty)
            out << "x\n";
        else
            out << "key" << i << " = " << i << "\n";
    }
    return path;
}

double LoadSeconds(const std::filesystem::path& path)
{
    Config::Container config;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(config.LoadFromFile(StringW(path.string().c_str())));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Times loading measured against loading valid (a file of valid attributes) in the same run.
void LoadBesideValid(benchmark::State& state, const std::filesystem::path& measured,
                     const std::filesystem::path& valid, std::int64_t items)
{
    double ours = 0;
    for (auto _ : state) {
        const double seconds = LoadSeconds(measured);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    double baseline = 0;
    constexpr int baselineRuns = 3;
    for (int i = 0; i < baselineRuns; ++i)
        baseline += LoadSeconds(valid);
    baseline /= baselineRuns;
    state.counters["vs_valid_lines"] = ours / baseline;
    state.SetItemsProcessed(state.iterations() * items);
    std::filesystem::remove(measured);
    std::filesystem::remove(valid);
}

void BM_LoadFaultyLines(benchmark::State& state)
{
    const std::int64_t lines = state.range(0);
    LoadBesideValid(state, WriteLines("qv_bench_config_faulty.ini", lines, true),
                    WriteLines("qv_bench_config_valid.ini", lines, false), lines);
}

void BM_StripCommentOfManyPrefixes(benchmark::State& state)
{
    const std::int64_t prefixes = state.range(0);
    // A valid line "keyN = N" is about 12 bytes, four prefixes: a quarter as many lines match the bytes.
    LoadBesideValid(state, WriteComment("qv_bench_config_comment.ini", prefixes),
                    WriteLines("qv_bench_config_valid_bytes.ini", prefixes / 4, false), prefixes);
}

} // namespace

BENCHMARK(BM_LoadFaultyLines)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripCommentOfManyPrefixes)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
