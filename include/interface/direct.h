// direct.h - serial forms coded straight into a stream's window.
//
// Purpose: a message of many small fields costs a virtual call and a bounds check per field when
// it goes through IWriteStream::Write and IReadStream::Read. A type that also has a direct form
// codes itself with plain loads and stores into the window a memory stream lends (write_stream.h,
// read_stream.h), so a whole message costs one Reserve and one Commit (or one Window and one
// Consume) and a bounds check per part. The stream path stays as it is: it is the form of
// reference, and it runs wherever the direct form cannot (a stream without a window, a window that
// ends early, a value without a code, malformed input).
//
// A type T has a direct form (Serial::Direct<T>) when it declares, itself rather than through a
// base (its DirectType names T: a class that derives from one and changes its form has none until
// it declares its own):
//   std::uint64_t DirectBound() const                  at least the bytes PutDirect writes, in
//                                                      either form, and at most what the content
//                                                      holds in memory plus a constant;
//   std::uint8_t* PutDirect(at, end, exportSize) const writes the form Serialize(exportSize) writes
//                                                      into [at, end) and returns its end; null
//                                                      when it does not fit or Serialize would
//                                                      fail (the bytes in [at, end) are scratch);
//   const std::uint8_t* TakeDirect(p, end, embeddedSize) reads what Deserialize(embeddedSize) reads
//                                                      from [p, end) and returns the end of what
//                                                      it took; null where Deserialize would
//                                                      refuse (the object is then partly filled).
//
// Invariants:
//  1. For every object and form, PutDirect writes exactly the bytes Serialize writes, and
//     TakeDirect succeeds exactly when Deserialize does, taking the same bytes into the same
//     content.
//  2. A failed direct coding changes no stream: the caller writes or reads again by the stream
//     path, which fails where and as it always did.
//  3. Neither function reads or writes outside [at, end) or [p, end).
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "include/interface/read_stream.h"
#include "include/interface/serializable.h"
#include "include/interface/write_stream.h"

namespace Serial {

/// T declares a direct form of its own (see the file comment).
template <class T> concept Direct =
    std::is_same_v<typename T::DirectType, T> &&
    requires(const T& c, T& m, std::uint8_t* at, const std::uint8_t* p, ISerializable::serial_size_t size, bool e) {
        { c.DirectBound() } -> std::same_as<std::uint64_t>;
        { c.PutDirect(at, at, e) } -> std::same_as<std::uint8_t*>;
        { m.TakeDirect(p, p, size) } -> std::same_as<const std::uint8_t*>;
    };

/// Bytes left between at and end.
inline std::uint64_t Room(const std::uint8_t* at, const std::uint8_t* end)
{
    return static_cast<std::uint64_t>(end - at);
}

/// The count bytes at data at at; null when they do not fit.
inline std::uint8_t* PutBytes(std::uint8_t* at, std::uint8_t* end, const void* data, std::uint64_t count)
{
    if (count > Room(at, end))
        return nullptr;
    if (count)
        std::memcpy(at, data, count);
    return at + count;
}

/// The count bytes at p into data; null when the window holds fewer.
inline const std::uint8_t* TakeBytes(const std::uint8_t* p, const std::uint8_t* end, void* data, std::uint64_t count)
{
    if (count > Room(p, end))
        return nullptr;
    if (count)
        std::memcpy(data, p, count);
    return p + count;
}

/// The serial size code of v, as IWriteStream::WriteSize(std::uint32_t) writes it; null when it
/// does not fit or v has no code (above 0x1FFFFFFF).
inline std::uint8_t* PutSizeCode(std::uint8_t* at, std::uint8_t* end, std::uint64_t v)
{
    if (v > 0x1FFFFFFFu)
        return nullptr;
    const unsigned k = v < 0x40u ? 0 : v <= 0x3FFFu ? 1 : v <= 0x3FFFFFu ? 2 : 3; // bytes after the first
    if (Room(at, end) < 1u + k)
        return nullptr;
    at[0] = static_cast<std::uint8_t>((k << 6) | (v >> (8 * k)));
    for (unsigned i = 1; i <= k; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * (k - i)));
    return at + 1 + k;
}

/// A serial size code into v, as IReadStream::ReadSize takes it (up to 30 bits); null when the
/// window ends inside it.
inline const std::uint8_t* TakeSizeCode(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t& v)
{
    if (p == end)
        return nullptr;
    const unsigned k = p[0] >> 6;
    if (Room(p, end) < 1u + k)
        return nullptr;
    std::uint32_t value = p[0] & 0x3Fu;
    for (unsigned i = 1; i <= k; ++i)
        value = (value << 8) | p[i];
    v = value;
    return p + 1 + k;
}

/// Writes object's form through out's window (invariant 2: false, and out unchanged, when the
/// stream lends no window or the form does not fit it).
template <Direct T> bool PutWhole(IWriteStream& out, const T& object, bool exportSize)
{
    const WriteWindow window = out.Reserve(object.DirectBound());
    if (!window.begin)
        return false;
    const std::uint8_t* at = object.PutDirect(window.begin, window.end, exportSize);
    if (!at || Room(window.begin, at) > 0xFFFFFFFFull)
        return false;
    out.Commit(static_cast<ISerializable::serial_size_t>(at - window.begin));
    return true;
}

/// Reads object's form from in's window (invariant 2: false, and in unchanged, when the stream
/// shows no window or the form is refused).
template <Direct T> bool TakeWhole(IReadStream& in, T& object, ISerializable::serial_size_t embeddedSize)
{
    const ReadWindow window = in.Window();
    if (!window.begin)
        return false;
    const std::uint8_t* p = object.TakeDirect(window.begin, window.end, embeddedSize);
    if (!p || Room(window.begin, p) > 0xFFFFFFFFull)
        return false;
    in.Consume(static_cast<ISerializable::serial_size_t>(p - window.begin));
    return true;
}

} // namespace Serial
