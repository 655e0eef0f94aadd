// str_class.h - the system's owned strings: 8-bit StringTemplate<char>, 16-bit StringTemplate<char16_t>.
//
// The character block always holds exactly length characters plus a zero terminator; there is no
// spare capacity and every size-changing edit builds a new block. All empty strings share one
// static buffer per character type, so empty strings never allocate. The text may hold zero
// characters before its end: length, not the first zero, is its extent for copying and serialising.
//
// Wide text is 16-bit (char16_t) on every platform; it becomes UTF-8 only at the platform boundary.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "include/container/strategy.h"
#include "include/except/assert.h"
#include "include/interface/serializable.h"

/// Non-owning view of 8-bit characters.
struct TStringSpan {
    const char* begin = nullptr; ///< first character
    std::uint64_t length = 0;    ///< number of characters
};

/// A zero-terminated text, as exceptions take their messages.
template <class T> struct IString {
    virtual ~IString() = default; ///< polymorphic base
    virtual const T* c_str() const = 0; ///< the zero-terminated text
};

/// Anything that keys the system's hash tables.
struct IHashable {
    virtual ~IHashable() = default; ///< polymorphic base
    virtual std::uint64_t GetHash() const = 0; ///< 64-bit hash of the content
};

template <class T> class StringTemplate;

namespace Detail {
template <class T> struct OtherChar;
template <> struct OtherChar<char> { using type = char16_t; };
template <> struct OtherChar<char16_t> { using type = char; };
} // namespace Detail

template <class T>
class StringTemplate : public SerializableObject, public IHashable, public IString<T> {
    static_assert(std::is_same_v<T, char> || std::is_same_v<T, char16_t>, "8-bit or 16-bit text only");
    using Other = typename Detail::OtherChar<T>::type;
    static constexpr bool narrow = std::is_same_v<T, char>; ///< 8-bit instance

public:
    T* data;              ///< the characters and a zero terminator; never null
    std::uint64_t length; ///< characters, terminator not counted

    /// The shared empty buffer for n = 0, otherwise a new block of n + 1 with the last set to zero.
    static T* AllocData(std::uint64_t n);
    /// Frees a block unless it is the shared empty buffer.
    static void FreeData(T* p);
    /// The shared empty buffer of this character type.
    static T* EmptyBuffer();

    StringTemplate() : data(EmptyBuffer()), length(0) {} ///< empty, on the shared buffer
    StringTemplate(const T* text);                   ///< copy of a zero-terminated text (not null)
    StringTemplate(const T* text, std::size_t n);    ///< copy of n characters, zeros included
    StringTemplate(const StringTemplate& other);
    StringTemplate(StringTemplate&& other) noexcept; ///< takes the block, leaves other empty
    /// Converting copy: wide to 8-bit keeps each character's low byte; 8-bit to wide widens each
    /// byte 0..255 to the character of the same value.
    StringTemplate(const Other* text);
    StringTemplate(const StringTemplate<Other>& other); ///< converting copy of the other width
    ~StringTemplate() override { FreeData(data); } ///< frees the block unless shared

    /// A string of length n with undefined characters (terminator set); 0 gives the empty string.
    static StringTemplate OfLength(std::uint64_t n);

    // ---- 8-bit only ----
    StringTemplate(const TStringSpan& span) requires(narrow); ///< copy of the span's characters
    /// The count strings joined with separator between them.
    StringTemplate(char separator, const StringTemplate* strings, std::uint64_t count) requires(narrow);
    explicit StringTemplate(bool value) requires(narrow);              ///< "true" / "false"
    explicit StringTemplate(int value) requires(narrow);               ///< decimal
    explicit StringTemplate(unsigned int value) requires(narrow);      ///< decimal
    explicit StringTemplate(unsigned short value) requires(narrow);    ///< decimal
    explicit StringTemplate(long value) requires(narrow);              ///< decimal
    explicit StringTemplate(unsigned long value) requires(narrow);     ///< decimal
    explicit StringTemplate(long long value) requires(narrow);         ///< decimal
    explicit StringTemplate(unsigned long long value) requires(narrow);///< decimal
    explicit StringTemplate(float value) requires(narrow);             ///< FromFloat: 5 decimals
    explicit StringTemplate(double value) requires(narrow);            ///< floatToStr: 8 decimals
    explicit StringTemplate(const void* pointer) requires(narrow);     ///< 16 upper-case hex digits

    static StringTemplate FromFloat(float value) requires(narrow); ///< the float text with 5 decimals
    /// 2n lower-case hexadecimal characters, high nibble first.
    static StringTemplate FromHexBytes(const unsigned char* bytes, std::uint64_t n) requires(narrow);
    /// Writes the text of value backwards into [first, end) and returns its first character; the
    /// text runs to end and is not terminated. Float form: 5 decimals; double form: 8.
    static char* floatToStr(float value, char* end, char* first) requires(narrow);
    static char* floatToStr(double value, char* end, char* first) requires(narrow); ///< the double form

    // ---- assignment and hand-over ----
    StringTemplate& operator=(const StringTemplate& other); ///< copy; self-assignment does nothing
    StringTemplate& operator=(StringTemplate&& other) noexcept; ///< takes the block, leaves other empty
    StringTemplate& operator=(const TStringSpan& span) requires(narrow); ///< copy; a span into this string is safe
    void Adopt(StringTemplate& other); ///< the move hand-over without a result

    // ---- concatenation (new strings; operands unchanged) ----
    StringTemplate operator+(const T* text) const; ///< this followed by the zero-terminated text
    StringTemplate operator+(const StringTemplate& other) const; ///< this followed by other
    StringTemplate operator+(T c) const; ///< this followed by one character
    /// 8-bit operands: a span, or for wide strings a text widened as signed bytes
    /// (0x80..0xFF become 0xFF80..0xFFFF).
    StringTemplate operator+(const TStringSpan& span) const;
    StringTemplate operator+(const char* text) const requires(!narrow); ///< signed widening of the text

    // ---- editing in place ----
    StringTemplate& operator+=(const StringTemplate& other); ///< appending itself doubles it
    void Append(const T* text);                               ///< null or empty does nothing
    void Resize(std::uint64_t n);    ///< keeps the first min(old, n) characters
    void SetLength(std::uint64_t n); ///< new undefined characters; same length keeps them
    void Erase(std::uint64_t pos, std::uint64_t n);
    void Insert(std::uint64_t i, T c); ///< c before position i (i past the end: before the last)
    void ReplaceCharAt(std::uint64_t pos, const StringTemplate& s) requires(narrow);
    void Trim() requires(narrow); ///< drops leading and trailing blanks

    // ---- copies of parts ----
    StringTemplate Trimmed() const requires(narrow); ///< a copy without leading and trailing blanks
    /// Up to n characters from start (n all ones: the rest); empty when start is outside the text.
    StringTemplate SubString(std::int64_t start, std::uint64_t n) const;
    /// The same for an unsigned start (a template, so an int start still picks the signed form).
    template <std::unsigned_integral U> StringTemplate SubString(U start, std::uint64_t n) const
    {
        return start >= length ? StringTemplate() : SubString(static_cast<std::int64_t>(start), n);
    }
    /// The text between the first open and the first close after it.
    StringTemplate Between(const StringTemplate& open, const StringTemplate& close) const requires(narrow);

    // ---- queries ----
    const T* c_str() const override { return data; } ///< the zero-terminated text
    std::uint64_t Length() const { return length; } ///< characters
    bool IsEmpty() const { return length == 0; } ///< no characters
    bool IsNotEmpty() const { return length != 0; } ///< some characters
    T operator[](std::uint64_t i) const { return data[i]; } ///< character i, unchecked
    T& operator[](std::uint64_t i) { return data[i]; } ///< character i, unchecked
    std::uint64_t GetHash() const override; ///< one-at-a-time hash
    bool operator==(const StringTemplate& other) const; ///< same length and characters
    bool operator==(const T* text) const; ///< equal to a zero-terminated text
    TStringSpan Span() const requires(narrow) { return TStringSpan{data, length}; } ///< view of the whole text

    // ---- splitting into pieces (str_explode.cpp) ----
    /// Splits the zero-terminated text at every separator into array, resized to the piece count:
    /// empty text gives none, adjacent separators an empty piece, a trailing separator no piece.
    static void Explode(T separator, const T* string, Array<StringTemplate>& array);
    /// The same split where isSeparator marks the separating characters.
    static void ExplodeCallback(bool (*isSeparator)(T), const T* string, Array<StringTemplate>& array);

    // ---- serial form ----
    serial_size_t GetSerialSize(bool exportSize) const override; ///< bytes, plus the count's code when exported
    /// The count's code (when exported), then the characters.
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    /// False on a stream failure or a count the stream cannot hold.
    bool Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize) override;

private:
    struct Uninit {}; ///< tag of the unfilled constructor
    StringTemplate(Uninit, std::uint64_t n) : data(AllocData(n)), length(n) {} ///< n undefined characters
    void Take(T* block, std::uint64_t n); ///< frees the own block, takes block
    void AppendRaw(const T* text, std::uint64_t n); ///< appends n characters, which may be its own
};

using StringA = StringTemplate<char>;
using StringW = StringTemplate<char16_t>;

StringA operator+(const char* text, const StringA& s);
StringA operator+(char c, const StringA& s);
StringW operator+(const char16_t* text, const StringW& s);
StringW operator+(const char* text, const StringW& s); ///< signed widening of the 8-bit text
StringW operator+(char c, const StringW& s);           ///< signed widening of the character

/// The first word: leading blanks skipped, then up to the next blank or zero character.
StringA ExtractFirstWord(const StringA& s);

namespace StringConversion {
/// Narrows into a per-thread 4096-character buffer valid until this thread's next call: U+0000..
/// U+007F and U+FF80..U+FFFF keep their low byte, all else becomes '?'; at most 4095 characters.
const char* ToStaticAnsi(const char16_t* text);
} // namespace StringConversion

extern template class StringTemplate<char>;
extern template class StringTemplate<char16_t>;

// ---- assertion value texts ----
namespace Except::Detail {
template <class V> StringTemplate<char> ValueText(const V& value)
{
    using D = std::decay_t<V>;
    if constexpr (std::is_same_v<D, bool>)
        return StringTemplate<char>(value);
    else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*>)
        return value ? StringTemplate<char>(value) : StringTemplate<char>(static_cast<const void*>(nullptr));
    else if constexpr (std::is_same_v<D, StringTemplate<char>>)
        return value;
    else if constexpr (std::is_same_v<D, StringTemplate<char16_t>>)
        return StringTemplate<char>(value);
    else if constexpr (std::is_enum_v<D>)
        return StringTemplate<char>(static_cast<long long>(value));
    else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, signed char> || std::is_same_v<D, short>)
        return StringTemplate<char>(static_cast<int>(value));
    else if constexpr (std::is_same_v<D, unsigned char> || std::is_same_v<D, char16_t>)
        return StringTemplate<char>(static_cast<unsigned int>(value));
    else if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>)
        return StringTemplate<char>(static_cast<const void*>(value));
    else if constexpr (std::is_arithmetic_v<D>)
        return StringTemplate<char>(value);
    else
        return StringTemplate<char>("?");
}
} // namespace Except::Detail
