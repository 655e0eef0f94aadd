// strings.cpp - fuzz target for the strings: their serial forms, 8-bit <-> UTF-8 conversion,
// the number parsers and the editing operations.
//
// The first byte picks the area, the rest is its input. Nothing crashes, leaks or reads past
// the text; serial forms, character-set conversion and validated numbers round-trip.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "include/container/array.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/string/conversion.h"
#include "include/string/str_class.h"

namespace {

// Only input that the reader accepts goes on to the round trip. The written form is compared by
// value after a second read, never with the input bytes, so leftover input or another spelling of
// the same text is no failure.
template <class S> void SerialForm(const std::uint8_t* data, std::size_t size)
{
    MemReadStream in(data, data + size);
    S text;
    if (!text.Deserialize(in, ISerializable::sizeInStream))
        return;
    ByteStream out;
    QV_FUZZ_CHECK(text.Serialize(out, true));
    // The size is asked for with the same flag as the write, and must match the bytes produced
    // exactly.
    QV_FUZZ_CHECK(out.Used() == text.GetSerialSize(true));
    MemReadStream back(out.Begin(), out.Cursor());
    S again;
    QV_FUZZ_CHECK(again.Deserialize(back, ISerializable::sizeInStream));
    // An equal text is not enough: the reader must also consume all that the writer produced.
    QV_FUZZ_CHECK(back.GetRemaining() == 0 && again == text);
}

void CharacterSets(const std::uint8_t* data, std::size_t size)
{
    // The span points straight into the input, which has no terminator, so only its size tells the
    // decoder where to stop.
    const TStringSpan raw{reinterpret_cast<const char*>(data), size};
    StringA ansi;
    StringConversion::Utf8ToAnsi(raw, ansi); // any input: no crash, no read past the end
    // Every 8-bit text survives the trip through UTF-8 unchanged.
    const StringA original(reinterpret_cast<const char*>(data), size);
    StringA utf8;
    StringConversion::AnsiToUtf8(original, utf8);
    StringA back;
    // Here a refusal is a failure, unlike above, since the UTF-8 comes from our own encoder.
    QV_FUZZ_CHECK(StringConversion::Utf8ToAnsi(utf8.Span(), back));
    QV_FUZZ_CHECK(back == original);
}

void Numbers(const std::uint8_t* data, std::size_t size)
{
    // The copy may hold zeros inside: calls given only the pointer see the text up to the first
    // one, calls given size get the whole length.
    const std::string text(reinterpret_cast<const char*>(data), size); // zero-terminated copy
    const char* t = text.c_str();
    (void)StringConversion::ParseInt(t);
    (void)StringConversion::ParseInt(t, size, true);
    (void)StringConversion::ParseUInt(t, size);
    (void)StringConversion::ParseHex<int>(t, size);
    (void)StringConversion::ParseHex<unsigned int>(t);
    (void)StringConversion::ParseHex64(t);
    (void)StringConversion::ParseFloat(t, size);
    (void)StringConversion::IsInteger(t, size, true);
    (void)StringConversion::IsFloat(t, size);
    float f = 0;
    (void)StringConversion::TryParseFloat(t, size, f);
    bool b = false;
    (void)StringConversion::TryParseBool(t, size, b);
    std::uint8_t u8 = 0;
    (void)StringConversion::TryParseUInt8(t, size, u8);
    std::uint16_t u16 = 0;
    (void)StringConversion::TryParseUInt16(t, u16);

    // A validated decimal value prints back to a text that validates to the same value.
    int i = 0;
    // Only values are compared, not spellings, since printing need not reproduce the input's form.
    if (StringConversion::TryParseInt(t, i) && std::strstr(t, "0x") == nullptr) {
        int again = 0;
        // The temporary string lives until the end of the full expression, so its data stays valid
        // during the parse.
        QV_FUZZ_CHECK(StringConversion::TryParseInt(StringA(i).data, again) && again == i);
    }
    unsigned int u = 0;
    if (StringConversion::TryParseUInt(t, u) && std::strstr(t, "0x") == nullptr) {
        unsigned int again = 0;
        QV_FUZZ_CHECK(StringConversion::TryParseUInt(StringA(u).data, again) && again == u);
    }
    std::uint64_t u64 = 0;
    if (StringConversion::TryParseUInt64(t, u64) && std::strstr(t, "0x") == nullptr) {
        std::uint64_t again = 0;
        QV_FUZZ_CHECK(StringConversion::TryParseUInt64(StringA(static_cast<unsigned long long>(u64)).data, again) &&
                      again == u64);
    }
}

// The first two bytes choose the substring and the rest is the text: bytes 45 and 3 before "hello"
// give start 5 and count 3, which begins right at the end of the text.
void Editing(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    const std::uint64_t start = data[0] % 40;
    const std::uint64_t count = data[1] % 40;
    const StringA s(reinterpret_cast<const char*>(data + 2), size - 2);
    const StringA sub = s.SubString(static_cast<std::int64_t>(start), count);
    // The count is only an upper limit, because the text may end sooner.
    QV_FUZZ_CHECK(sub.length <= count && sub.data[sub.length] == 0);
    const StringA trimmed = s.Trimmed();
    QV_FUZZ_CHECK(trimmed.length <= s.length);
    (void)ExtractFirstWord(s);
    (void)s.Between(StringA("<"), StringA(">"));
    Array<StringA> parts;
    StringA::Explode(',', s.data, parts);
    const StringW wide(s);
    QV_FUZZ_CHECK(wide.length == s.length && StringA(wide) == s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    // A one-byte input leaves size 0 and a pointer past the end, so each area must respect size
    // before reading.
    ++data;
    --size;
    // The remainder maps every byte to an area; 7, for example, gives 2, the character sets.
    switch (mode % 5) {
    case 0: SerialForm<StringA>(data, size); break;
    case 1: SerialForm<StringW>(data, size); break;
    case 2: CharacterSets(data, size); break;
    case 3: Numbers(data, size); break;
    case 4: Editing(data, size); break;
    }
    return 0;
}
