// serial.cpp - fuzz target for the serial size code and the serial forms of arrays and records.
//
// The first byte picks a reader, the rest is its input. Reading never crashes, leaks or asks for
// memory the input does not back; whatever reads successfully is written again, and its own
// output must read back to the same value with nothing left over.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "include/container/array.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/interface/record.h"
#include "include/string/str_class.h"

namespace {

using Words = Array<std::uint32_t, Strategy::Primitive>;
using Shorts = Array<std::uint16_t, Strategy::Primitive>;
using Texts = Array<StringA, Strategy::Swap>;
using Nested = Array<Shorts, Strategy::Swap>;

/// A self-delimiting record: a number, a text and a list.
struct Joined : Serial::Record<Joined> {
    std::uint32_t slot = 0;
    StringA name;
    Shorts colours;
    static auto Members(auto& self) { return Serial::Sequence(self.slot, self.name, self.colours); }
};

/// An embedded-size pair whose variable member takes the outer size.
struct Tagged : Serial::Record<Tagged> {
    std::uint16_t tag = 0;
    Words values;
    static auto Members(auto& self) { return Serial::Pair(self.tag, self.values); }
};

/// A fixed-size record with an empty serial form.
struct Empty : SerializableObject {
    serial_size_t GetSerialSize(bool) const override { return 0; }
    bool Serialize(IWriteStream&, bool) const override { return true; }
    bool Deserialize(IReadStream&, serial_size_t) override { return true; }
    bool HasFixedSerialSize() const override { return true; }
};
using Empties = Array<Empty, Strategy::Swap>;

template <class T> bool Same(const T& a, const T& b) { return a == b; }
template <class T, class S> bool Same(const Array<T, S>& a, const Array<T, S>& b);
bool Same(const Empty&, const Empty&) { return true; }
bool Same(const Joined& a, const Joined& b) { return a.slot == b.slot && a.name == b.name && Same(a.colours, b.colours); }
bool Same(const Tagged& a, const Tagged& b) { return a.tag == b.tag && Same(a.values, b.values); }

template <class T, class S> bool Same(const Array<T, S>& a, const Array<T, S>& b)
{
    if (a.Count() != b.Count())
        return false;
    for (std::uint64_t i = 0; i < a.Count(); ++i)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}

void SizeCodes(const std::uint8_t* data, std::size_t size)
{
    MemReadStream in(data, data + size);
    std::uint32_t value = 0;
    while (in.ReadSize(value)) {
        std::uint8_t code[8];
        MemWriteStream out(code, code + sizeof code);
        if (!out.WriteSize(value)) {
            QV_FUZZ_CHECK(value > 0x1FFFFFFFu); // only values the code cannot carry are refused
            continue;
        }
        const auto length = static_cast<std::uint32_t>(out.Cursor() - code);
        QV_FUZZ_CHECK(length == SerialSizeCodeLength(value));
        MemReadStream back(code, code + length);
        std::uint32_t again = 0;
        QV_FUZZ_CHECK(back.ReadSize(again) && again == value && back.GetRemaining() == 0);
    }
}

/// Reads an A (its count from the stream, or the whole input as its exact size), then checks
/// that its own serial form reads back to the same value.
template <class A> void RoundTrip(const std::uint8_t* data, std::size_t size, bool exportSize)
{
    MemReadStream in(data, data + size);
    A value;
    const auto embedded = exportSize ? ISerializable::sizeInStream : static_cast<ISerializable::serial_size_t>(size);
    if (!value.Deserialize(in, embedded))
        return;
    ByteStream out;
    QV_FUZZ_CHECK(value.Serialize(out, exportSize));
    QV_FUZZ_CHECK(out.Used() == value.GetSerialSize(exportSize));
    MemReadStream back(out.Begin(), out.Cursor());
    A again;
    const auto againEmbedded = exportSize ? ISerializable::sizeInStream
                                          : static_cast<ISerializable::serial_size_t>(out.Used());
    QV_FUZZ_CHECK(again.Deserialize(back, againEmbedded));
    QV_FUZZ_CHECK(back.GetRemaining() == 0);
    QV_FUZZ_CHECK(Same(value, again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    switch (mode % 9) {
    case 0: SizeCodes(data, size); break;
    case 1: RoundTrip<Words>(data, size, true); break;
    case 2: RoundTrip<Shorts>(data, size, false); break;
    case 3: RoundTrip<Texts>(data, size, true); break;
    case 4: RoundTrip<Nested>(data, size, true); break;
    case 5: RoundTrip<StringW>(data, size, true); break;
    case 6: RoundTrip<Joined>(data, size, true); break;
    case 7: RoundTrip<Tagged>(data, size, false); break;
    case 8: RoundTrip<Empties>(data, size, true); break;
    }
    return 0;
}
