// record.h - a composite record's serial form, declared once as the list of its members.
//
// A record names its members in one static function, Members, and says there which of the two
// conventions of composite records it follows. Size, write and read all walk that one list, so
// the size a record reports and the bytes it writes cannot disagree.
//
//   Serial::Sequence(a, b, ...)  self-delimiting members: each member is written with exportSize
//                                true and read with EmbeddedSize sizeInStream, whatever the record
//                                itself was asked; the size is the sum of the members' sizes
//                                (with exportSize true); fixed only when every member is.
//   Serial::Pair(a, b)           the embedded-size pair: the outer flag goes to the only member of
//                                variable size. Size and write: when b is fixed, a with the flag
//                                and b with true; otherwise a with true and b with the flag when a
//                                is fixed, with true when it is not. Read with a byte size E: when
//                                a is fixed, a from the stream and b with E minus a's size; else
//                                when b is fixed, a with E minus b's size and b from the stream;
//                                otherwise (and when the size is in the stream) both from the
//                                stream. Fixed only when both are.
//
// A member is either a SerializableObject (a string, an array, another record) or a plain value
// (a fixed-width number, an enum, a plain struct), written as its bytes lie in memory. Pointers
// and other owning types are refused at compile time: their bytes mean nothing to a reader.
//
// Usage, for a record that is itself a SerializableObject:
//
//   struct PlayerJoined : Serial::Record<PlayerJoined> {
//       std::uint32_t slot = 0;
//       StringA name;
//       Array<std::uint16_t> colours;
//       static auto Members(auto& self) { return Serial::Sequence(self.slot, self.name, self.colours); }
//   };
//
// A type that is no SerializableObject (a plain record of the library) declares Members the same
// way and is written with the free functions Serial::GetSerialSize, Serial::Serialize,
// Serial::Deserialize and Serial::HasFixedSerialSize.
//
// Invariants:
//  1. For every record and flag, GetSerialSize(flag) equals the bytes Serialize(flag) writes
//     (saturated at 0xFFFFFFFF, where no valid form exists).
//  2. Writing and reading stop at the first member that fails and report false.
//  3. A byte size smaller than the fixed member it must hold is refused, never wrapped around.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "include/interface/read_stream.h"
#include "include/interface/serializable.h"
#include "include/interface/write_stream.h"

namespace Serial {

using serial_size_t = ISerializable::serial_size_t; ///< the type of every serial size

struct SequenceForm {}; ///< self-delimiting members
struct PairForm {};     ///< the embedded-size pair

namespace Detail {
template <class M> concept Object = std::is_base_of_v<SerializableObject, std::remove_cv_t<M>>;
template <class M> concept Plain = !Object<M> && std::is_trivially_copyable_v<std::remove_cv_t<M>> &&
                                   !std::is_pointer_v<std::remove_cv_t<M>> &&
                                   !std::is_member_pointer_v<std::remove_cv_t<M>>;
} // namespace Detail

/// A record's members in declaration order, by reference, and the convention they follow.
template <class Form, class... M> struct MemberList {
    static_assert(((Detail::Object<M> || Detail::Plain<M>) && ...),
                  "a record member is a SerializableObject or a plain value (no pointer, nothing that owns memory)");
    std::tuple<M&...> members; ///< the members
};

/// The self-delimiting convention over the members given.
template <class... M> MemberList<SequenceForm, M...> Sequence(M&... members)
{
    return {std::tuple<M&...>(members...)};
}
/// The embedded-size pair convention over two members.
template <class A, class B> MemberList<PairForm, A, B> Pair(A& first, B& second)
{
    return {std::tuple<A&, B&>(first, second)};
}

namespace Detail {
template <class M> std::uint64_t SizeOf(const M& m, bool exportSize)
{
    if constexpr (Object<M>)
        return m.GetSerialSize(exportSize);
    else
        return sizeof(M);
}
template <class M> bool IsFixed(const M& m)
{
    if constexpr (Object<M>)
        return m.HasFixedSerialSize();
    else
        return true;
}
template <class M> bool Write(IWriteStream& out, const M& m, bool exportSize)
{
    if constexpr (Object<M>)
        return m.Serialize(out, exportSize);
    else
        return out.Write(&m, static_cast<serial_size_t>(sizeof(M)));
}
template <class M> bool Read(IReadStream& in, M& m, serial_size_t embeddedSize)
{
    if constexpr (Object<M>)
        return m.Deserialize(in, embeddedSize);
    else
        return in.Read(&m, static_cast<serial_size_t>(sizeof(M)));
}
inline serial_size_t Saturate(std::uint64_t size)
{
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<serial_size_t>(size);
}

/// Pair: the flags each member is written with, from the outer flag.
template <class A, class B> std::pair<bool, bool> PairFlags(const A& a, const B& b, bool exportSize)
{
    if (IsFixed(b))
        return {exportSize, true};
    return {true, IsFixed(a) ? exportSize : true};
}

template <class... M> std::uint64_t Size(const MemberList<SequenceForm, M...>& list, bool)
{
    return std::apply([](const auto&... m) { return (std::uint64_t{0} + ... + SizeOf(m, true)); }, list.members);
}
template <class A, class B> std::uint64_t Size(const MemberList<PairForm, A, B>& list, bool exportSize)
{
    const auto& [a, b] = list.members;
    const auto [flagA, flagB] = PairFlags(a, b, exportSize);
    return SizeOf(a, flagA) + SizeOf(b, flagB);
}

template <class Form, class... M> bool Fixed(const MemberList<Form, M...>& list)
{
    return std::apply([](const auto&... m) { return (true && ... && IsFixed(m)); }, list.members);
}

template <class... M> bool WriteAll(IWriteStream& out, const MemberList<SequenceForm, M...>& list, bool)
{
    return std::apply([&](const auto&... m) { return (true && ... && Write(out, m, true)); }, list.members);
}
template <class A, class B> bool WriteAll(IWriteStream& out, const MemberList<PairForm, A, B>& list, bool exportSize)
{
    const auto& [a, b] = list.members;
    const auto [flagA, flagB] = PairFlags(a, b, exportSize);
    return Write(out, a, flagA) && Write(out, b, flagB);
}

template <class... M> bool ReadAll(IReadStream& in, const MemberList<SequenceForm, M...>& list, serial_size_t)
{
    return std::apply([&](auto&... m) { return (true && ... && Read(in, m, ISerializable::sizeInStream)); },
                      list.members);
}
template <class A, class B> bool ReadAll(IReadStream& in, const MemberList<PairForm, A, B>& list, serial_size_t embeddedSize)
{
    auto& [a, b] = list.members;
    constexpr serial_size_t inStream = ISerializable::sizeInStream;
    if (embeddedSize != inStream && IsFixed(a)) {
        const std::uint64_t fixedPart = SizeOf(a, true);
        if (fixedPart > embeddedSize)
            return false; // invariant 3
        return Read(in, a, inStream) && Read(in, b, static_cast<serial_size_t>(embeddedSize - fixedPart));
    }
    if (embeddedSize != inStream && IsFixed(b)) {
        const std::uint64_t fixedPart = SizeOf(b, true);
        if (fixedPart > embeddedSize)
            return false; // invariant 3
        return Read(in, a, static_cast<serial_size_t>(embeddedSize - fixedPart)) && Read(in, b, inStream);
    }
    return Read(in, a, inStream) && Read(in, b, inStream);
}
} // namespace Detail

/// Exact number of bytes Serialize(out, record, exportSize) writes.
template <class R> serial_size_t GetSerialSize(const R& record, bool exportSize)
{
    return Detail::Saturate(Detail::Size(R::Members(record), exportSize));
}
/// Writes the record's members by its convention; false at the first member that fails.
template <class R> bool Serialize(IWriteStream& out, const R& record, bool exportSize)
{
    return Detail::WriteAll(out, R::Members(record), exportSize);
}
/// Reads the record's members by its convention; false at the first member that fails.
template <class R> bool Deserialize(IReadStream& in, R& record, serial_size_t EmbeddedSize)
{
    return Detail::ReadAll(in, R::Members(record), EmbeddedSize);
}
/// True when every member has a fixed serial size.
template <class R> bool HasFixedSerialSize(const R& record)
{
    return Detail::Fixed(R::Members(record));
}

/// A SerializableObject whose serial form is its Members list (Derived declares Members). Base is
/// SerializableObject or a class derived from it.
template <class Derived, class Base = SerializableObject> class Record : public Base {
    static_assert(std::is_base_of_v<SerializableObject, Base>, "a record is a SerializableObject");

public:
    using Base::Base;

    serial_size_t GetSerialSize(bool exportSize) const override { return Serial::GetSerialSize(Self(), exportSize); }
    bool Serialize(IWriteStream& out, bool exportSize) const override { return Serial::Serialize(out, Self(), exportSize); }
    bool Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize) override
    {
        return Serial::Deserialize(inStream, static_cast<Derived&>(*this), EmbeddedSize);
    }
    bool HasFixedSerialSize() const override { return Serial::HasFixedSerialSize(Self()); }

private:
    const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

} // namespace Serial
