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
//   Serial::Pair(a, b)           the embedded-size convention over two (Pair) or three (Triple)
//   Serial::Triple(a, b, c)      members: the outer flag goes to the only member of variable
//                                size. Size and write: when exactly one member is variable, it
//                                gets the flag and the others true; otherwise every member gets
//                                true. Read with a byte size E: when at most one member is
//                                variable, that member (or, when all are fixed, the last) gets E
//                                minus the sizes of the others, which are read from the stream;
//                                otherwise (and when the size is in the stream) every member
//                                reads from the stream. Fixed only when every member is.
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
//  4. A record whose members all have a direct form (include/interface/direct.h) or are plain has
//     one too, walked from the same list, and writes and reads through a stream's window when it
//     lends one; the stream path is the same list member by member.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "include/interface/direct.h"
#include "include/interface/read_stream.h"
#include "include/interface/serializable.h"
#include "include/interface/write_stream.h"

namespace Serial {

using serial_size_t = ISerializable::serial_size_t; ///< the type of every serial size

struct SequenceForm {}; ///< self-delimiting members
struct PairForm {};     ///< the embedded-size convention (two or three members)

namespace Detail {
template <class M> concept Object = std::is_base_of_v<SerializableObject, std::remove_cv_t<M>>;
template <class M> concept Plain = !Object<M> && std::is_trivially_copyable_v<std::remove_cv_t<M>> &&
                                   !std::is_pointer_v<std::remove_cv_t<M>> &&
                                   !std::is_member_pointer_v<std::remove_cv_t<M>>;
} // namespace Detail

/// A record's members in declaration order, by reference, and the convention they follow.
template <class Form, class... M> struct MemberList {
    static_assert(!std::is_same_v<Form, PairForm> || sizeof...(M) == 2 || sizeof...(M) == 3,
                  "the embedded-size convention holds two or three members");
    static_assert(((Detail::Object<M> || Detail::Plain<M>) && ...),
                  "a record member is a SerializableObject or a plain value (no pointer, nothing that owns memory)");
    std::tuple<M&...> members; ///< the members
};

/// The self-delimiting convention over the members given.
template <class... M> MemberList<SequenceForm, M...> Sequence(M&... members)
{
    return {std::tuple<M&...>(members...)};
}
/// The embedded-size convention over two members.
template <class A, class B> MemberList<PairForm, A, B> Pair(A& first, B& second)
{
    return {std::tuple<A&, B&>(first, second)};
}
/// The embedded-size convention over three members.
template <class A, class B, class C> MemberList<PairForm, A, B, C> Triple(A& first, B& second, C& third)
{
    return {std::tuple<A&, B&, C&>(first, second, third)};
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

/// The member that gets the rest of an embedded byte size, from OnlyVariable's answer (or its
/// direct form's): -2 for none (the size is in the stream, or several members vary), else the
/// only variable member, or the last one when none varies.
constexpr int RestMember(int only, serial_size_t embeddedSize, std::size_t memberCount)
{
    if (embeddedSize == ISerializable::sizeInStream || only == -2)
        return -2;
    return only == -1 ? static_cast<int>(memberCount) - 1 : only;
}

/// Embedded-size convention: the index of the only variable member, -1 when every member is
/// fixed, -2 when several are variable.
template <class... M> int OnlyVariable(const std::tuple<M&...>& members)
{
    int only = -1;
    int i = 0;
    std::apply([&](const auto&... m) { ((IsFixed(m) ? 0 : (only = only == -1 ? i : -2), ++i), ...); }, members);
    return only;
}
template <class... M> std::uint64_t Size(const MemberList<SequenceForm, M...>& list, bool)
{
    return std::apply([](const auto&... m) { return (std::uint64_t{0} + ... + SizeOf(m, true)); }, list.members);
}
template <class... M> std::uint64_t Size(const MemberList<PairForm, M...>& list, bool exportSize)
{
    const int only = OnlyVariable(list.members);
    int i = 0;
    std::uint64_t total = 0;
    std::apply([&](const auto&... m) { ((total += SizeOf(m, i++ == only ? exportSize : true)), ...); }, list.members);
    return total;
}

template <class Form, class... M> bool Fixed(const MemberList<Form, M...>& list)
{
    return std::apply([](const auto&... m) { return (true && ... && IsFixed(m)); }, list.members);
}

template <class... M> bool WriteAll(IWriteStream& out, const MemberList<SequenceForm, M...>& list, bool)
{
    return std::apply([&](const auto&... m) { return (true && ... && Write(out, m, true)); }, list.members);
}
template <class... M> bool WriteAll(IWriteStream& out, const MemberList<PairForm, M...>& list, bool exportSize)
{
    const int only = OnlyVariable(list.members);
    int i = 0;
    return std::apply([&](const auto&... m) { return (true && ... && Write(out, m, i++ == only ? exportSize : true)); },
                      list.members);
}

template <class... M> bool ReadAll(IReadStream& in, const MemberList<SequenceForm, M...>& list, serial_size_t)
{
    return std::apply([&](auto&... m) { return (true && ... && Read(in, m, ISerializable::sizeInStream)); },
                      list.members);
}
template <class... M> bool ReadAll(IReadStream& in, const MemberList<PairForm, M...>& list, serial_size_t embeddedSize)
{
    constexpr serial_size_t inStream = ISerializable::sizeInStream;
    const int sized = RestMember(OnlyVariable(list.members), embeddedSize, sizeof...(M));
    std::uint64_t others = 0;
    if (sized >= 0) {
        int i = 0;
        std::apply([&](const auto&... m) { ((others += i++ == sized ? 0 : SizeOf(m, true)), ...); }, list.members);
        if (others > embeddedSize)
            return false; // invariant 3
    }
    const serial_size_t rest = sized >= 0 ? static_cast<serial_size_t>(embeddedSize - others) : inStream;
    int i = 0;
    return std::apply([&](auto&... m) { return (true && ... && Read(in, m, i++ == sized ? rest : inStream)); },
                      list.members);
}

// ---- the direct form of a member list (invariant 4) ----
template <class M> concept DirectMember = Direct<std::remove_cv_t<M>> || Plain<M>;
template <class L> inline constexpr bool allDirect = false;
template <class Form, class... M> inline constexpr bool allDirect<MemberList<Form, M...>> = (DirectMember<M> && ...);
/// Every member of R's list has a direct form or is plain.
template <class R> concept DirectMembers = allDirect<decltype(R::Members(std::declval<R&>()))>;

// Members are held by value, so their static type is their type: the qualified calls below skip
// the virtual dispatch without changing which function runs.
template <class T> bool OwnFixed(const T& m)
{
    return m.T::HasFixedSerialSize();
}
template <class T> std::uint64_t OwnSize(const T& m)
{
    return m.T::GetSerialSize(true);
}
template <class M> bool FixedOf(const M& m)
{
    if constexpr (Object<M>)
        return OwnFixed<std::remove_cv_t<M>>(m);
    else
        return true;
}
template <class M> std::uint64_t SizeOfFixed(const M& m)
{
    if constexpr (Object<M>)
        return OwnSize<std::remove_cv_t<M>>(m);
    else
        return sizeof(M);
}
template <class M> std::uint64_t BoundOf(const M& m)
{
    if constexpr (Object<M>)
        return m.DirectBound();
    else
        return sizeof(M);
}
template <class M> std::uint8_t* PutOf(std::uint8_t* at, std::uint8_t* end, const M& m, bool exportSize)
{
    if constexpr (Object<M>)
        return m.PutDirect(at, end, exportSize);
    else
        return PutBytes(at, end, &m, sizeof(M));
}
template <class M> const std::uint8_t* TakeOf(const std::uint8_t* p, const std::uint8_t* end, M& m, serial_size_t embeddedSize)
{
    if constexpr (Object<M>)
        return m.TakeDirect(p, end, embeddedSize);
    else
        return TakeBytes(p, end, &m, sizeof(M));
}
template <class... M> int OnlyVariableDirect(const std::tuple<M&...>& members)
{
    int only = -1;
    int i = 0;
    std::apply([&](const auto&... m) { ((FixedOf(m) ? 0 : (only = only == -1 ? i : -2), ++i), ...); }, members);
    return only;
}
template <class Form, class... M> std::uint64_t BoundAll(const MemberList<Form, M...>& list)
{
    return std::apply([](const auto&... m) { return (std::uint64_t{0} + ... + BoundOf(m)); }, list.members);
}
template <class... M>
std::uint8_t* PutAll(std::uint8_t* at, std::uint8_t* end, const MemberList<SequenceForm, M...>& list, bool)
{
    const bool ok = std::apply([&](const auto&... m) { return (true && ... && (at = PutOf(at, end, m, true))); },
                               list.members);
    return ok ? at : nullptr;
}
template <class... M>
std::uint8_t* PutAll(std::uint8_t* at, std::uint8_t* end, const MemberList<PairForm, M...>& list, bool exportSize)
{
    const int only = OnlyVariableDirect(list.members);
    int i = 0;
    const bool ok = std::apply(
        [&](const auto&... m) { return (true && ... && (at = PutOf(at, end, m, i++ == only ? exportSize : true))); },
        list.members);
    return ok ? at : nullptr;
}
template <class... M>
const std::uint8_t* TakeAll(const std::uint8_t* p, const std::uint8_t* end, const MemberList<SequenceForm, M...>& list,
                            serial_size_t)
{
    const bool ok = std::apply(
        [&](auto&... m) { return (true && ... && (p = TakeOf(p, end, m, ISerializable::sizeInStream))); },
        list.members);
    return ok ? p : nullptr;
}
template <class... M>
const std::uint8_t* TakeAll(const std::uint8_t* p, const std::uint8_t* end, const MemberList<PairForm, M...>& list,
                            serial_size_t embeddedSize)
{
    // ReadAll's choice of the member that gets the rest of the byte size, made the same way.
    constexpr serial_size_t inStream = ISerializable::sizeInStream;
    const int sized = RestMember(OnlyVariableDirect(list.members), embeddedSize, sizeof...(M));
    std::uint64_t others = 0;
    if (sized >= 0) {
        int i = 0;
        std::apply([&](const auto&... m) { ((others += i++ == sized ? 0 : SizeOfFixed(m)), ...); }, list.members);
        if (others > embeddedSize)
            return nullptr; // invariant 3
    }
    const serial_size_t rest = sized >= 0 ? static_cast<serial_size_t>(embeddedSize - others) : inStream;
    int i = 0;
    const bool ok = std::apply(
        [&](auto&... m) { return (true && ... && (p = TakeOf(p, end, m, i++ == sized ? rest : inStream))); },
        list.members);
    return ok ? p : nullptr;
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

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize) override;
    bool HasFixedSerialSize() const override;

    // The direct form (invariant 4), present when every member has one or is plain.
    using DirectType = Derived; ///< the form is Derived's own member list
    std::uint64_t DirectBound() const
        requires Detail::DirectMembers<Derived>
    {
        return Detail::BoundAll(Derived::Members(Self()));
    }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t* end, bool exportSize) const
        requires Detail::DirectMembers<Derived>
    {
        return Detail::PutAll(at, end, Derived::Members(Self()), exportSize);
    }
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t* end, serial_size_t embeddedSize)
        requires Detail::DirectMembers<Derived>
    {
        return Detail::TakeAll(p, end, Derived::Members(static_cast<Derived&>(*this)), embeddedSize);
    }

private:
    const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

// Defined outside the class so that a record type declared "extern template" is compiled once,
// in its library, instead of in every file that builds one.
template <class Derived, class Base> serial_size_t Record<Derived, Base>::GetSerialSize(bool exportSize) const
{
    return Serial::GetSerialSize(Self(), exportSize);
}
template <class Derived, class Base> bool Record<Derived, Base>::Serialize(IWriteStream& out, bool exportSize) const
{
    if constexpr (Detail::DirectMembers<Derived>)
        if (PutWhole(out, Self(), exportSize))
            return true;
    return Serial::Serialize(out, Self(), exportSize);
}
template <class Derived, class Base>
bool Record<Derived, Base>::Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize)
{
    if constexpr (Detail::DirectMembers<Derived>)
        if (TakeWhole(inStream, static_cast<Derived&>(*this), EmbeddedSize))
            return true;
    return Serial::Deserialize(inStream, static_cast<Derived&>(*this), EmbeddedSize);
}
template <class Derived, class Base> bool Record<Derived, Base>::HasFixedSerialSize() const
{
    return Serial::HasFixedSerialSize(Self());
}

} // namespace Serial
