// str_class.cpp - owned strings: storage, edits, texts of numbers, hashing and the serial form.
#include "include/string/str_class.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"

namespace {

// The count stops at the first zero and leaves it out. The pointer is read before any test, so
// text must not be null.
template <class T> std::uint64_t TextLength(const T* text)
{
    std::uint64_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// A count of zero skips memmove, so an empty source may have any pointer. The count is in
// characters and is scaled to bytes here.
template <class T> void CopyChars(T* to, const T* from, std::uint64_t n)
{
    if (n)
        std::memmove(to, from, n * sizeof(T));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One shared zero per character type stands for the text of an empty string, so taking the empty
// state needs no allocation and data can still be read as zero-terminated text. Nothing but a zero
// may be stored here, or every empty string would change.
char g_emptyNarrow[1] = {0};
char16_t g_emptyWide[1] = {0};

} // namespace

// ---------------------------------------------------------------- storage

template <class T> T* StringTemplate<T>::EmptyBuffer()
{
    if constexpr (narrow)
        return g_emptyNarrow;
    else
        return g_emptyWide;
}

// Gives room for n characters plus a terminator, with just the terminator set; the caller fills
// the rest. Zero gives the shared buffer, which FreeData recognises.
template <class T> T* StringTemplate<T>::AllocData(std::uint64_t n)
{
    if (n == 0)
        return EmptyBuffer();
    // A length no block can hold (a count gone below zero) must not wrap n + 1 round to a
    // tiny block that the terminator is then written past.
    if (n > static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(T) - 1)
        throw std::bad_array_new_length();
    T* block = new T[n + 1];
    block[n] = 0;
    return block;
}

// The shared empty buffer is static and must not reach delete[], so it is told apart by its
// address.
template <class T> void StringTemplate<T>::FreeData(T* p)
{
    if (p != EmptyBuffer())
        delete[] p;
}

// Replaces the block and takes ownership of the new one, which must come from AllocData. Whatever
// is needed from the old block has to be copied before this call, because it is freed first.
template <class T> void StringTemplate<T>::Take(T* block, std::uint64_t n)
{
    FreeData(data);
    data = block;
    length = n;
}

template <class T> StringTemplate<T> StringTemplate<T>::OfLength(std::uint64_t n)
{
    return StringTemplate(Uninit{}, n);
}

// ---------------------------------------------------------------- constructors

template <class T> StringTemplate<T>::StringTemplate(const T* text) : StringTemplate(Uninit{}, TextLength(text))
{
    CopyChars(data, text, length);
}

// The length is given, not searched for, so zeros inside the text are kept as ordinary characters.
template <class T>
StringTemplate<T>::StringTemplate(const T* text, std::size_t n) : StringTemplate(Uninit{}, n)
{
    CopyChars(data, text, n);
}

template <class T>
StringTemplate<T>::StringTemplate(const StringTemplate& other) : StringTemplate(Uninit{}, other.length)
{
    CopyChars(data, other.data, length);
}

// Takes over the block without allocating. The source is pointed at the shared empty buffer, so
// its destructor and later edits find a valid empty string.
template <class T>
StringTemplate<T>::StringTemplate(StringTemplate&& other) noexcept : data(other.data), length(other.length)
{
    other.data = EmptyBuffer();
    other.length = 0;
}

// Between widths, narrowing keeps the low byte (0x0141 becomes 0x41) and widening fills with zeros
// (0xE9 becomes 0x00E9). The + operators widen differently, see SignedWiden.
template <class T> StringTemplate<T>::StringTemplate(const Other* text) : StringTemplate(Uninit{}, TextLength(text))
{
    for (std::uint64_t i = 0; i < length; ++i) {
        if constexpr (narrow)
            data[i] = static_cast<char>(static_cast<unsigned char>(text[i] & 0xFF));
        else
            data[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
}

template <class T>
StringTemplate<T>::StringTemplate(const StringTemplate<Other>& other) : StringTemplate(Uninit{}, other.length)
{
    for (std::uint64_t i = 0; i < length; ++i) {
        if constexpr (narrow)
            data[i] = static_cast<char>(static_cast<unsigned char>(other.data[i] & 0xFF));
        else
            data[i] = static_cast<char16_t>(static_cast<unsigned char>(other.data[i]));
    }
}

template <class T>
StringTemplate<T>::StringTemplate(const TStringSpan& span) requires(narrow) : StringTemplate(Uninit{}, span.length)
{
    CopyChars(data, span.begin, length);
}

// Joins the strings with the separator between neighbours, none at the ends: "a" and "bc" with ','
// need 1 + 1 + 2 = 4 characters and give "a,bc". The total is computed first so that one block is
// enough.
template <class T>
StringTemplate<T>::StringTemplate(char separator, const StringTemplate* strings, std::uint64_t count) requires(narrow)
    : data(EmptyBuffer()), length(0)
{
    // Without this return, count - 1 would wrap to the largest 64-bit number.
    if (count == 0)
        return;
    std::uint64_t total = count - 1;
    for (std::uint64_t i = 0; i < count; ++i)
        total += strings[i].length;
    T* block = AllocData(total);
    T* p = block;
    for (std::uint64_t i = 0; i < count; ++i) {
        // A zero inside a string turns the rest of that string's characters into zeros.
        const StringTemplate& s = strings[i];
        // Starts afresh for each string, so a zero in one does not blank the strings after it.
        bool zero = false;
        for (std::uint64_t k = 0; k < s.length; ++k) {
            zero = zero || s.data[k] == 0;
            *p++ = zero ? 0 : s.data[k];
        }
        if (i + 1 < count)
            *p++ = separator;
    }
    Take(block, total);
}

template <class T> StringTemplate<T>::StringTemplate(bool value) requires(narrow)
    : StringTemplate(value ? "true" : "false")
{
}

namespace {
// Digits from the least significant end into a 256-character work area.
StringA DecimalText(unsigned long long magnitude, bool negative)
{
    char work[256];
    char* p = work + sizeof work;
    // The test comes after the first digit so that 0 gives "0" and not an empty text.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        *--p = '-';
    return StringA(p, static_cast<std::size_t>(work + sizeof work - p));
}

// The magnitude is negated in unsigned arithmetic, because the most negative long long has no
// positive counterpart and negating it as signed would overflow.
StringA SignedText(long long v)
{
    return v < 0 ? DecimalText(0ull - static_cast<unsigned long long>(v), true)
                 : DecimalText(static_cast<unsigned long long>(v), false);
}
} // namespace

template <class T> StringTemplate<T>::StringTemplate(int v) requires(narrow) : StringTemplate(SignedText(v)) {}
template <class T> StringTemplate<T>::StringTemplate(long v) requires(narrow) : StringTemplate(SignedText(v)) {}
template <class T> StringTemplate<T>::StringTemplate(long long v) requires(narrow) : StringTemplate(SignedText(v)) {}
template <class T>
StringTemplate<T>::StringTemplate(unsigned int v) requires(narrow) : StringTemplate(DecimalText(v, false)) {}
template <class T>
StringTemplate<T>::StringTemplate(unsigned short v) requires(narrow) : StringTemplate(DecimalText(v, false)) {}
template <class T>
StringTemplate<T>::StringTemplate(unsigned long v) requires(narrow) : StringTemplate(DecimalText(v, false)) {}
template <class T>
StringTemplate<T>::StringTemplate(unsigned long long v) requires(narrow) : StringTemplate(DecimalText(v, false)) {}

template <class T> StringTemplate<T>::StringTemplate(float value) requires(narrow) : StringTemplate(FromFloat(value)) {}

// The string starts as a valid empty one because the move assignment at the end releases the
// current data. The text sits at the high end of the work area, from first up to end.
template <class T> StringTemplate<T>::StringTemplate(double value) requires(narrow) : data(EmptyBuffer()), length(0)
{
    char work[256];
    char* end = work + sizeof work;
    char* first = floatToStr(value, end, work);
    *this = StringTemplate(first, static_cast<std::size_t>(end - first));
}

// Sixteen upper-case digits, padded with zeros and without "0x", filled from the last place back:
// address 0x1A gives fourteen zeros and then "1A".
template <class T> StringTemplate<T>::StringTemplate(const void* pointer) requires(narrow) : StringTemplate(Uninit{}, 16)
{
    static const char digits[] = "0123456789ABCDEF";
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(pointer);
    for (int i = 15; i >= 0; --i) {
        data[i] = digits[v & 0xF];
        v >>= 4;
    }
}

template <class T> StringTemplate<T> StringTemplate<T>::FromFloat(float value) requires(narrow)
{
    char work[256];
    char* end = work + sizeof work;
    char* first = floatToStr(value, end, work);
    return StringTemplate(first, static_cast<std::size_t>(end - first));
}

// Each byte gives its high nibble first, so 0x3F becomes "3f" and the result is exactly 2 * n
// characters.
template <class T>
StringTemplate<T> StringTemplate<T>::FromHexBytes(const unsigned char* bytes, std::uint64_t n) requires(narrow)
{
    static const char digits[] = "0123456789abcdef";
    StringTemplate s(Uninit{}, 2 * n);
    for (std::uint64_t i = 0; i < n; ++i) {
        s.data[2 * i] = digits[bytes[i] >> 4];
        s.data[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return s;
}

// ---------------------------------------------------------------- texts of floating-point values

namespace {

// Writes backwards towards first; once there is no room, further characters are dropped.
struct BackWriter {
    char* p;
    char* first;
    bool wroteAny = false;
    void put(char c)
    {
        if (p > first) {
            *--p = c;
            wroteAny = true;
        }
    }
    void putText(const char* text) // text given in reading order
    {
        for (std::size_t n = std::strlen(text); n > 0; --n)
            put(text[n - 1]);
    }
    // The leftmost character so far, which is the one put last. Before any write p is one past the
    // area and must not be read, hence the flag.
    char firstWritten() const { return wroteAny ? *p : 0; }
};

// The float and double forms differ only in their precision rules:
//   float:  5 decimals, limit 2147483648.0 compared in single precision, logarithms and the
//           exponent-form quotient rounded to single precision;
//   double: 8 decimals, limit 2147483647.0, everything in double precision.
template <class F> struct FloatForm;
template <> struct FloatForm<float> {
    static constexpr int decimals = 5;
    static constexpr double scale = 100000.0;
    static constexpr float limit = 2147483648.0f;
};
template <> struct FloatForm<double> {
    static constexpr int decimals = 8;
    static constexpr double scale = 100000000.0;
    static constexpr double limit = 2147483647.0;
};

// Builds the text from right to left and returns its first character; the text runs up to end and
// gets no terminator. Parts are therefore put in reverse order: exponent, fraction, point, whole
// part, sign.
template <class F> char* FloatText(F value, char* end, char* first)
{
    using Form = FloatForm<F>;
    BackWriter w{end, first};
    if (std::isnan(value)) {
        w.putText("NAN");
        return w.p;
    }
    if (std::isinf(value)) {
        w.putText("INF");
        // Put after the word but standing before it, giving "+INF" or "-INF".
        w.put(value > 0 ? '+' : '-');
        return w.p;
    }
    const bool neg = value < 0;
    F a = std::fabs(value);
    // For 5e9 the exponent g is 9, 'e' and '9' are written, and a becomes 5, which the digit code
    // below turns into "5e9".
    if (a > Form::limit) {
        // Exponent form: the exponent is written now, the mantissa goes in front of it.
        int g = static_cast<int>(std::log10(a)); // log10(float) is the single-precision one
        a = static_cast<F>(static_cast<double>(a) / std::pow(10.0, g));
        unsigned mag = static_cast<unsigned>(g < 0 ? -g : g);
        do {
            w.put(static_cast<char>('0' + mag % 10));
            mag /= 10;
        } while (mag);
        if (g < 0)
            w.put('-');
        w.put('e');
    }
    std::uint8_t count = Form::decimals;
    // The value is scaled to a whole number whose last count digits are the fraction.
    double f = Form::scale * static_cast<double>(a);
    // Large values give up decimals so that the scaled number stays near ten digits. For the
    // double 1234.5 the full scale would give 123450000000; log10(2147483647 / 1234.5) is 6.2, so
    // count becomes 6 and f 1234500000. Here a is at most the limit, so the logarithm is not
    // negative.
    if (f > 2147483647.0) {
        count = static_cast<std::uint8_t>(static_cast<int>(std::log10(Form::limit / a)));
        f = std::pow(10.0, count) * static_cast<double>(a);
    }

    // Digits from the least significant end; trailing zeros of the fraction are skipped and the
    // units digit is always written.
    bool wroteDigit = false;
    std::uint64_t m = static_cast<std::uint64_t>(std::round(f));
    // With no fraction digits there is nothing to skip, so trailing zeros belong to the whole part
    // and must be kept, as in 2000000000.
    bool started = count == 0;
    std::uint64_t i = 0;
    while (m > 0) {
        unsigned d = static_cast<unsigned>(m % 10);
        // i is the position from the right. Zeros are dropped until a nonzero digit appears or the
        // units position is reached, so 10.0 keeps its 0 and gives "10".
        if (started || d != 0 || i == count) {
            w.put(static_cast<char>('0' + d));
            wroteDigit = true;
            started = true;
        }
        ++i;
        // The point goes in when the fraction is complete, and just if some of it was written; 5.0
        // gives "5" without a point.
        if (i == count && started)
            w.put('.');
        m /= 10;
    }
    if (!wroteDigit && !w.wroteAny) {
        w.put('0'); // rounds to zero: no sign
        return w.p;
    }
    // Zeros between the point and the first digit of a small fraction: 0.05 as float scales to
    // 5000, the loop ends at i = 4, and one zero is added here before the point, giving "0.05".
    while (i < count) {
        w.put('0');
        ++i;
    }
    if (i == count) {
        // The digit loop has already put the point when the fraction used every place, as for 0.5,
        // so it must not be put twice.
        if (w.firstWritten() != '.')
            w.put('.');
        w.put('0'); // the leading zero of a value below 1
    }
    if (neg)
        w.put('-');
    return w.p;
}

} // namespace

// Fills the area backwards from end and returns where the text starts. An area without room
// returns end, which is an empty text.
template <class T> char* StringTemplate<T>::floatToStr(float value, char* end, char* first) requires(narrow)
{
    QV_ASSERT(end > first);
    if (!(end > first))
        return end;
    return FloatText(value, end, first);
}

template <class T> char* StringTemplate<T>::floatToStr(double value, char* end, char* first) requires(narrow)
{
    QV_ASSERT(end > first);
    if (!(end > first))
        return end;
    return FloatText(value, end, first);
}

// ---------------------------------------------------------------- assignment

template <class T> StringTemplate<T>& StringTemplate<T>::operator=(const StringTemplate& other)
{
    if (this == &other)
        return *this;
    SetLength(other.length);
    CopyChars(data, other.data, length);
    return *this;
}

template <class T> StringTemplate<T>& StringTemplate<T>::operator=(StringTemplate&& other) noexcept
{
    // On self-assignment the block would be freed and then kept, so that case must be left out.
    if (this != &other) {
        FreeData(data);
        data = other.data;
        length = other.length;
        other.data = EmptyBuffer();
        other.length = 0;
    }
    return *this;
}

template <class T> void StringTemplate<T>::Adopt(StringTemplate& other)
{
    *this = std::move(other);
}

template <class T> StringTemplate<T>& StringTemplate<T>::operator=(const TStringSpan& span) requires(narrow)
{
    // SetLength could free the block the span points into. An empty string needs no such care: its
    // buffer is shared and is not freed.
    if (length != 0 && span.begin >= data && span.begin <= data + length) {
        // The span lies in this string's own block: copy it out before the block goes.
        T* block = AllocData(span.length);
        CopyChars(block, span.begin, span.length);
        Take(block, span.length);
        return *this;
    }
    SetLength(span.length);
    CopyChars(data, span.begin, span.length);
    return *this;
}

// ---------------------------------------------------------------- concatenation

template <class T> void StringTemplate<T>::AppendRaw(const T* text, std::uint64_t n)
{
    if (n == 0)
        return;
    T* block = AllocData(length + n);
    CopyChars(block, data, length);
    CopyChars(block + length, text, n); // text may be this string's own block: it is still alive
    Take(block, length + n);
}

template <class T> StringTemplate<T> StringTemplate<T>::operator+(const T* text) const
{
    StringTemplate r(*this);
    r.AppendRaw(text, TextLength(text));
    return r;
}

template <class T> StringTemplate<T> StringTemplate<T>::operator+(const StringTemplate& other) const
{
    StringTemplate r(*this);
    r.AppendRaw(other.data, other.length);
    return r;
}

template <class T> StringTemplate<T> StringTemplate<T>::operator+(T c) const
{
    StringTemplate r(*this);
    r.AppendRaw(&c, 1);
    return r;
}

namespace {
// 8-bit characters widened as signed values: 0x80..0xFF become 0xFF80..0xFFFF.
char16_t SignedWiden(char c)
{
    return static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(c)));
}
} // namespace

template <class T> StringTemplate<T> StringTemplate<T>::operator+(const TStringSpan& span) const
{
    if constexpr (narrow) {
        StringTemplate r(*this);
        r.AppendRaw(span.begin, span.length);
        return r;
    } else {
        StringTemplate r(Uninit{}, length + span.length);
        CopyChars(r.data, data, length);
        for (std::uint64_t i = 0; i < span.length; ++i)
            r.data[length + i] = SignedWiden(span.begin[i]);
        return r;
    }
}

// Goes through the span form so that characters from 0x80 up are widened as signed values.
template <class T> StringTemplate<T> StringTemplate<T>::operator+(const char* text) const requires(!narrow)
{
    return *this + TStringSpan{text, TextLength(text)};
}

StringA operator+(const char* text, const StringA& s)
{
    return StringA(text) + s;
}

StringA operator+(char c, const StringA& s)
{
    return StringA(&c, 1) + s;
}

StringW operator+(const char16_t* text, const StringW& s)
{
    return StringW(text) + s;
}

// Starting from an empty wide string sends text through the + operator and its signed widening;
// StringW(text) would widen with zeros instead.
StringW operator+(const char* text, const StringW& s)
{
    return StringW() + text + s;
}

StringW operator+(char c, const StringW& s)
{
    char16_t w = SignedWiden(c);
    return StringW(&w, 1) + s;
}

// ---------------------------------------------------------------- editing in place

template <class T> StringTemplate<T>& StringTemplate<T>::operator+=(const StringTemplate& other)
{
    AppendRaw(other.data, other.length);
    return *this;
}

// A null pointer is ignored here, unlike in the operators and constructors that take text.
template <class T> void StringTemplate<T>::Append(const T* text)
{
    if (text)
        AppendRaw(text, TextLength(text));
}

// Keeps the leading characters that fit. When growing, the new ones hold no set value until the
// caller writes them; just the terminator is in place.
template <class T> void StringTemplate<T>::Resize(std::uint64_t n)
{
    if (n == length)
        return;
    T* block = AllocData(n);
    CopyChars(block, data, n < length ? n : length);
    Take(block, n);
}

// For callers about to overwrite the text: a changed length discards the contents, an equal one
// leaves block and contents as they are. Allocation comes before the old block is freed, so a
// failed allocation leaves the string intact.
template <class T> void StringTemplate<T>::SetLength(std::uint64_t n)
{
    if (n == length)
        return;
    Take(AllocData(n), n);
}

template <class T> void StringTemplate<T>::Erase(std::uint64_t pos, std::uint64_t n)
{
    if (pos >= length)
        return;
    // Comparing with length - pos avoids pos + n, which could wrap. Erasing 10 characters at 3 in
    // "hello" removes 2 and leaves "hel".
    std::uint64_t count = n < length - pos ? n : length - pos;
    if (count == 0)
        return;
    T* block = AllocData(length - count);
    CopyChars(block, data, pos);
    CopyChars(block + pos, data + pos + count, length - pos - count);
    Take(block, length - count);
}

// The character goes in front of position i. A position at or past the end is taken as the last
// character's, so 'x' at 3 in "abc" gives "abxc"; use the append forms to add at the end. In an
// empty string the position does not matter.
template <class T> void StringTemplate<T>::Insert(std::uint64_t i, T c)
{
    if (length == 0) {
        Take(AllocData(1), 1);
        data[0] = c;
        return;
    }
    if (i >= length)
        i = length - 1;
    T* block = AllocData(length + 1);
    CopyChars(block, data, i);
    block[i] = c;
    CopyChars(block + i + 1, data + i, length - i);
    Take(block, length + 1);
}

// One character makes way for the whole of s: position 1 of "abc" with "XY" gives "aXYc", and an
// empty s removes the character. A position past the end means the last character, and an empty
// string simply becomes s. The old block is freed last, so s may be this same string.
template <class T> void StringTemplate<T>::ReplaceCharAt(std::uint64_t pos, const StringTemplate& s) requires(narrow)
{
    if (length == 0) {
        *this = s;
        return;
    }
    if (pos >= length)
        pos = length - 1;
    const std::uint64_t n = length - 1 + s.length;
    T* block = AllocData(n);
    CopyChars(block, data, pos);
    CopyChars(block + pos, s.data, s.length);
    CopyChars(block + pos + s.length, data + pos + 1, length - pos - 1);
    Take(block, n);
}

template <class T> void StringTemplate<T>::Trim() requires(narrow)
{
    // With no blank at either end there is nothing to cut, so no new block is made.
    if (length == 0 || (!IsBlank(data[0]) && !IsBlank(data[length - 1])))
        return;
    *this = Trimmed();
}

template <class T> StringTemplate<T> StringTemplate<T>::Trimmed() const requires(narrow)
{
    // The scan for the first non-blank is zero-terminated.
    std::uint64_t b = 0;
    while (data[b] && IsBlank(data[b]))
        ++b;
    // Reaching a zero before any non-blank character gives an empty result, even if more
    // characters follow it.
    if (b >= length || data[b] == 0)
        return StringTemplate();
    // The end is found by length, not by the terminator, so zeros further inside the text survive.
    std::uint64_t e = length;
    while (e > b && IsBlank(data[e - 1]))
        --e;
    return StringTemplate(data + b, e - b);
}

// A start outside the text gives an empty string, and the count is cut to what is left: start 3,
// count 10 in "hello" gives "lo".
template <class T> StringTemplate<T> StringTemplate<T>::SubString(std::int64_t start, std::uint64_t n) const
{
    if (start < 0 || static_cast<std::uint64_t>(start) >= length)
        return StringTemplate();
    const std::uint64_t s = static_cast<std::uint64_t>(start);
    return StringTemplate(data + s, n < length - s ? n : length - s);
}

// Takes the text from the first open to the first close after it: "a[b]c" with "[" and "]" gives
// "b". The searches stop at the first zero character. A missing delimiter and nothing between the
// two both give an empty string.
template <class T>
StringTemplate<T> StringTemplate<T>::Between(const StringTemplate& open, const StringTemplate& close) const requires(narrow)
{
    const char* o = std::strstr(data, open.data);
    if (!o)
        return StringTemplate();
    const char* from = o + std::strlen(open.data);
    const char* c = std::strstr(from, close.data);
    if (!c)
        return StringTemplate();
    return StringTemplate(from, static_cast<std::size_t>(c - from));
}

// The word ends at a blank or at the first zero. A text of blanks alone gives an empty string.
StringA ExtractFirstWord(const StringA& s)
{
    const char* p = s.data;
    while (*p && IsBlank(*p))
        ++p;
    const char* q = p;
    while (*q && !IsBlank(*q))
        ++q;
    return StringA(p, static_cast<std::size_t>(q - p));
}

// ---------------------------------------------------------------- queries

template <class T> std::uint64_t StringTemplate<T>::GetHash() const
{
    std::uint64_t h = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        std::uint64_t c;
        if constexpr (narrow)
            c = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(data[i])));
        else
            c = static_cast<std::uint16_t>(data[i]);
        h += c;
        h *= 1025;
        h ^= h >> 6;
    }
    h *= 9;
    h ^= h >> 11;
    h *= 32769;
    return h;
}

template <class T> bool StringTemplate<T>::operator==(const StringTemplate& other) const
{
    return length == other.length && (length == 0 || std::memcmp(data, other.data, length * sizeof(T)) == 0);
}

// The text ends at its first zero, so a string with a zero among its characters cannot equal it.
template <class T> bool StringTemplate<T>::operator==(const T* text) const
{
    std::uint64_t n = TextLength(text);
    return n == length && (n == 0 || std::memcmp(data, text, n * sizeof(T)) == 0);
}

// ---------------------------------------------------------------- serial form

template <class T> ISerializable::serial_size_t StringTemplate<T>::GetSerialSize(bool exportSize) const
{
    // A text too large for a 32-bit serial size reports the largest size instead of wrapping;
    // Serialize refuses it.
    const std::uint64_t bytes = length * sizeof(T) + (exportSize ? SerialSizeCodeLength(length) : 0);
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<serial_size_t>(bytes);
}

template <class T> bool StringTemplate<T>::Serialize(IWriteStream& out, bool exportSize) const
{
    // Tested before anything is written, so a text that is too large leaves the stream untouched.
    if (length * sizeof(T) > 0xFFFFFFFFull)
        return false;
    // The stored size counts characters, not bytes; Deserialize multiplies it back by the
    // character width.
    if (exportSize && !out.WriteSize(static_cast<std::uint64_t>(length)))
        return false;
    // Wide characters go out low byte first, which is how they lie in memory here.
    return out.Write(data, static_cast<serial_size_t>(length * sizeof(T)));
}

// Until the Resize every failure leaves the string as it was. If the final Read fails, the string
// already has its new length, and its contents should not be used.
template <class T> bool StringTemplate<T>::Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize)
{
    std::uint32_t n;
    if (EmbeddedSize == sizeInStream) {
        if (!inStream.ReadSize(n))
            return false;
    } else {
        // An embedded size is in bytes, so it is divided by the width: 7 bytes hold 3 wide
        // characters, and the odd byte is not read.
        n = static_cast<std::uint32_t>(EmbeddedSize / sizeof(T));
    }
    // Refuse a count the stream cannot hold before allocating for it.
    if (static_cast<std::uint64_t>(n) * sizeof(T) > inStream.GetRemaining())
        return false;
    Resize(n);
    return inStream.Read(data, static_cast<serial_size_t>(n * sizeof(T)));
}

// ---------------------------------------------------------------- narrowing into a static buffer

const char* StringConversion::ToStaticAnsi(const char16_t* text)
{
    thread_local char buffer[4096];
    std::size_t n = 0;
    if (text) {
        for (; text[n] && n < sizeof buffer - 1; ++n) {
            char16_t c = text[n];
            // Keeps ASCII and the values SignedWiden makes from 0x80..0xFF: 0xFFE9 becomes 0xE9
            // again, while 0x00E9 becomes '?'.
            bool keeps = c <= 0x7F || c >= 0xFF80;
            buffer[n] = keeps ? static_cast<char>(c & 0xFF) : '?';
        }
    }
    buffer[n] = 0;
    return buffer;
}

// The member bodies live in this source file, so these two instantiations supply them to other
// code; a further character type would need its own line here. Members whose requires clause does
// not hold for a type are left out of it.
template class StringTemplate<char>;
template class StringTemplate<char16_t>;
