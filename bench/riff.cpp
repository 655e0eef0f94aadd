// riff.cpp - throughput of writing and reading a chunk tree of about 50 MB.
//
// The tree mimics a world file: a top with a few LISTs, each holding many data chunks of a few
// KiB. Reported as bytes per second of the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "include/io/riff_handler.h"

namespace {

constexpr int lists = 50;
constexpr int chunksPerList = 256;
constexpr int chunkBytes = 4096; // 50 * 256 * 4 KiB = 50 MiB of payload

std::filesystem::path BenchFile()
{
    return std::filesystem::temp_directory_path() / "qv_bench_riff.bin";
}

void BuildTree(Riff::Chunk& top)
{
    std::vector<std::uint8_t> payload(chunkBytes);
    for (int i = 0; i < chunkBytes; ++i)
        payload[i] = static_cast<std::uint8_t>(i * 31);
    for (int l = 0; l < lists; ++l) {
        Riff::Chunk* list = top.AppendChild(Riff::idLIST);
        for (int c = 0; c < chunksPerList; ++c)
            list->AppendChild(Riff::idDATA, payload.data(), payload.size());
    }
}

void BM_RiffWrite(benchmark::State& state)
{
    Riff::Chunk top(nullptr, Riff::MakeId("WRLD"));
    BuildTree(top);
    const StringW path(BenchFile().string().c_str());
    for (auto _ : state) {
        if (!top.ToFile(path)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (top.Size() + 8));
}
BENCHMARK(BM_RiffWrite)->Unit(benchmark::kMillisecond);

void BM_RiffRead(benchmark::State& state)
{
    const StringW path(BenchFile().string().c_str());
    {
        Riff::Chunk top(nullptr, Riff::MakeId("WRLD"));
        BuildTree(top);
        if (!top.ToFile(path)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        Riff::Chunk top;
        bool complete = false;
        if (!top.FromFile(path, complete) || !complete) {
            state.SkipWithError("read failed");
            break;
        }
        bytes += top.Size() + 8ull;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    std::error_code ec;
    std::filesystem::remove(BenchFile(), ec);
}
BENCHMARK(BM_RiffRead)->Unit(benchmark::kMillisecond);

} // namespace
