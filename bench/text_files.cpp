// text_files.cpp - throughput of the line reader (plain and with comment stripping), of appending
// to a StringBuffer, and of the validating number parser.
//
// Reported as bytes (or items) per second; the reader should stay linear in the file size, also
// for lines much longer than its 4,096-byte blocks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "include/string/conversion.h"
#include "include/string/string_buffer.h"
#include "include/string/string_file.h"

namespace {

std::filesystem::path BenchFile(const char* name)
{
    return std::filesystem::temp_directory_path() / name;
}

/// About 8 MB of configuration-like lines, or one long line of that size.
std::filesystem::path MakeFile(bool oneLongLine)
{
    const auto path = BenchFile(oneLongLine ? "qv_bench_long_line.txt" : "qv_bench_lines.txt");
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 200000; ++i) {
        out << "key" << i << " = value " << i << " // note /* x */";
        if (!oneLongLine)
            out << "\r\n";
    }
    return path;
}

void ReadAll(benchmark::State& state, bool oneLongLine, std::uint32_t flags)
{
    const auto path = MakeFile(oneLongLine);
    const StringW widePath(path.string().c_str());
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        StringFile file(flags);
        file.Open(widePath);
        StringA line;
        std::uint64_t n = 0;
        while (file.ReadLine(line))
            n += line.length;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    std::filesystem::remove(path);
}

void BM_ReadLinesPlain(benchmark::State& state) { ReadAll(state, false, 0); }
void BM_ReadLinesStripping(benchmark::State& state) { ReadAll(state, false, 0x27); }
void BM_ReadOneLongLine(benchmark::State& state) { ReadAll(state, true, 0); }

void BM_StringBufferAppend(benchmark::State& state)
{
    const auto n = static_cast<std::int64_t>(state.range(0));
    for (auto _ : state) {
        StringBuffer buffer;
        for (std::int64_t i = 0; i < n; ++i)
            buffer.Append(static_cast<char>('a' + (i & 15)));
        benchmark::DoNotOptimize(buffer.ToString());
    }
    state.SetBytesProcessed(state.iterations() * n);
}

void BM_TryParseUInt(benchmark::State& state)
{
    const char* texts[] = {"0", "65535", "+0x10", "4294967295", "4294967296", "12x"};
    for (auto _ : state) {
        for (const char* t : texts) {
            unsigned int v = 0;
            benchmark::DoNotOptimize(StringConversion::TryParseUInt(t, v));
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * 6);
}

} // namespace

BENCHMARK(BM_ReadLinesPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLinesStripping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOneLongLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringBufferAppend)->Arg(1 << 20);
BENCHMARK(BM_TryParseUInt);
