// selective.h - Protocol::Optional and the selectives: one state byte, then the chosen alternative.
//
// Selective<A...> holds one of its alternatives or none: state 0 none, state i the i-th
// alternative (1-based). Optional<T> is the selective of one alternative; Selective2 to
// Selective4 extend it by the next alternatives. Protocol::NoData is the empty alternative.
//
// Form: the state byte, then the chosen alternative in the form the caller asked for; on reading,
// the alternative gets the caller's embedded size less the state byte (or the self-delimiting
// request). Serial size: 1 plus the alternative's. Not fixed-size.
//
// Promises:
//   1. Reading is total: a state byte above the number of alternatives is refused; state 0 reads
//      nothing more.
//   2. Writing a state that names no alternative is a programming error: the fatal assertion
//      "Invalid state".
//   3. The alternatives not chosen keep whatever they held; only the chosen one is written.
//   4. When every alternative has a direct form (include/interface/direct.h), so does the
//      selective: the same bytes, with the same refusals.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include "include/except/assert.h"
#include "include/interface/direct.h"
#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"

namespace Protocol {

/// The empty alternative: 0 bytes, fixed-size.
class NoData : public SerializableObject {
public:
    serial_size_t GetSerialSize(bool) const override { return 0; }
    bool Serialize(IWriteStream&, bool) const override { return true; }
    bool Deserialize(IReadStream&, serial_size_t) override { return true; }
    bool HasFixedSerialSize() const override { return true; }

    using DirectType = NoData; ///< promise 4
    std::uint64_t DirectBound() const { return 0; }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t*, bool) const { return at; }
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t*, serial_size_t) { return p; }
};

template <class... A> class Selective : public SerializableObject {
    static_assert(sizeof...(A) >= 1 && sizeof...(A) <= 4, "one to four alternatives");
    static_assert((std::is_base_of_v<SerializableObject, A> && ...), "alternatives are serialisable");

public:
    static constexpr std::uint8_t alternativeCount = sizeof...(A); ///< the highest valid state

    std::uint8_t state = 0;           ///< 0 none, i the i-th alternative
    std::tuple<A...> alternatives;    ///< every alternative; only the chosen one travels

    /// The i-th alternative (1-based), chosen or not.
    template <std::size_t I> auto& Get() { return std::get<I - 1>(alternatives); }
    template <std::size_t I> const auto& Get() const { return std::get<I - 1>(alternatives); }
    /// Chooses the i-th alternative (1-based) and returns it for filling.
    template <std::size_t I> auto& Select()
    {
        state = static_cast<std::uint8_t>(I);
        return Get<I>();
    }
    bool IsSet() const { return state != 0; } ///< an alternative is chosen

    serial_size_t GetSerialSize(bool exportSize) const override
    {
        std::uint64_t size = 1;
        Visit(state, [&](const auto& a) { size += a.GetSerialSize(exportSize); });
        return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<serial_size_t>(size);
    }
    bool Serialize(IWriteStream& out, bool exportSize) const override
    {
        if (state > alternativeCount) {
            QV_FATAL("Invalid state"); // promise 2
            return false;
        }
        if (!out.Write(&state, 1))
            return false;
        bool ok = true;
        Visit(state, [&](const auto& a) { ok = a.Serialize(out, exportSize); });
        return ok;
    }
    bool Deserialize(IReadStream& in, serial_size_t embeddedSize) override
    {
        if (embeddedSize == 0)
            return false; // not even room for the state byte
        std::uint8_t s;
        if (!in.Read(&s, 1) || s > alternativeCount)
            return false; // promise 1
        state = s;
        const serial_size_t rest = embeddedSize == sizeInStream ? sizeInStream : embeddedSize - 1;
        bool ok = true;
        Visit(state, [&](auto& a) { ok = a.Deserialize(in, rest); });
        return ok;
    }

    using DirectType = Selective; ///< promise 4
    std::uint64_t DirectBound() const
        requires(Serial::Direct<A> && ...)
    {
        std::uint64_t bound = 1;
        Visit(state, [&](const auto& a) { bound += a.DirectBound(); });
        return bound;
    }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t* end, bool exportSize) const
        requires(Serial::Direct<A> && ...)
    {
        if (state > alternativeCount || at == end)
            return nullptr; // the stream path reports the invalid state (promise 2)
        *at++ = state;
        Visit(state, [&](const auto& a) { at = a.PutDirect(at, end, exportSize); });
        return at;
    }
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t* end, serial_size_t embeddedSize)
        requires(Serial::Direct<A> && ...)
    {
        if (embeddedSize == 0 || p == end || *p > alternativeCount)
            return nullptr; // promise 1
        state = *p++;
        const serial_size_t rest = embeddedSize == sizeInStream ? sizeInStream : embeddedSize - 1;
        Visit(state, [&](auto& a) { p = a.TakeDirect(p, end, rest); });
        return p;
    }

private:
    template <class F, std::size_t... I> static void VisitAt(auto& all, std::uint8_t s, F&& f, std::index_sequence<I...>)
    {
        ((s == I + 1 ? (f(std::get<I>(all)), 0) : 0), ...);
    }
    template <class F> void Visit(std::uint8_t s, F&& f) const
    {
        VisitAt(alternatives, s, f, std::index_sequence_for<A...>{});
    }
    template <class F> void Visit(std::uint8_t s, F&& f)
    {
        VisitAt(alternatives, s, f, std::index_sequence_for<A...>{});
    }
};

template <class T> using Optional = Selective<T>;                                 ///< absent or T
template <class A, class B> using Selective2 = Selective<A, B>;                   ///< none, A or B
template <class A, class B, class C> using Selective3 = Selective<A, B, C>;       ///< none, A, B or C
template <class A, class B, class C, class D> using Selective4 = Selective<A, B, C, D>; ///< none, A to D

} // namespace Protocol
