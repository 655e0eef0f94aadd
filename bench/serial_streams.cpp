// Throughput of the serial forms: a 4 MB raw array and 10^5 small strings, each way.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "include/container/array.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/string/str_class.h"

namespace {

constexpr std::uint64_t kRawBytes = 4u << 20;
constexpr std::uint64_t kStrings = 100000;

Array<unsigned char> MakeRaw()
{
    Array<unsigned char> raw(kRawBytes);
    // Only the low byte of i * 31 is kept: i = 9 gives 279, stored as 23. As 31 is odd, the
    // pattern runs through all 256 byte values before it repeats.
    for (std::uint64_t i = 0; i < kRawBytes; ++i)
        raw[i] = static_cast<unsigned char>(i * 31);
    return raw;
}

Array<StringA> MakeStrings()
{
    Array<StringA> strings(kStrings);
    // Gives "name_0" up to "name_99999", so the lengths vary from 6 to 10 characters.
    for (std::uint64_t i = 0; i < kStrings; ++i)
        strings[i] = StringA("name_") + StringA(static_cast<unsigned long long>(i));
    return strings;
}

// The size query and the write must get the same flag, since the buffer is allocated once from the
// first and filled by the second.
template <class A> std::vector<std::uint8_t> Form(const A& array)
{
    std::vector<std::uint8_t> bytes(array.GetSerialSize(true));
    ISerializable::serial_size_t actual = 0;
    SerializeToMemory(array, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()), true, &actual);
    return bytes;
}

template <class A> void Serialise(benchmark::State& state, const A& array)
{
    ByteStream scratch;
    for (auto _ : state) {
        // Without this, each round would write on after the bytes of the previous one.
        scratch.Rewind();
        // SkipWithError doesn't leave the loop body; the loop ends at its next check.
        if (!array.Serialize(scratch, true))
            state.SkipWithError("Serialize failed");
        benchmark::DoNotOptimize(scratch.Cursor());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * array.GetSerialSize(true));
}

template <class A> void Deserialise(benchmark::State& state, const A& array)
{
    // Built ahead of the loop, so that writing the form isn't timed.
    const std::vector<std::uint8_t> bytes = Form(array);
    A back;
    for (auto _ : state) {
        back.SetSize(0); // every round allocates its block afresh, as a receiver does
        // Reading uses the stream up, so each round needs a new one over the same bytes.
        MemReadStream in(bytes.data(), bytes.data() + bytes.size());
        if (!back.Deserialize(in, ISerializable::sizeInStream))
            state.SkipWithError("Deserialize failed");
        benchmark::DoNotOptimize(back.pointer());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The temporary array lives until the call returns, so the reference stays valid, and it is filled
// before timing starts.
void BM_SerialiseRawArray4MB(benchmark::State& state) { Serialise(state, MakeRaw()); }
void BM_DeserialiseRawArray4MB(benchmark::State& state) { Deserialise(state, MakeRaw()); }
void BM_SerialiseSmallStrings(benchmark::State& state) { Serialise(state, MakeStrings()); }
void BM_DeserialiseSmallStrings(benchmark::State& state) { Deserialise(state, MakeStrings()); }

} // namespace

BENCHMARK(BM_SerialiseRawArray4MB);
BENCHMARK(BM_DeserialiseRawArray4MB);
BENCHMARK(BM_SerialiseSmallStrings);
BENCHMARK(BM_DeserialiseSmallStrings);
