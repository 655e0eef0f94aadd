// net_array.h - Protocol::NetArray, an array whose count a reader never takes above Max, and
// Protocol::SmartPODReferenceField, a NetArray of plain records that may send a slice of a table
// held elsewhere without copying it.
//
// Form (the core array's): plain elements are one raw block of count * sizeof(T) bytes, preceded
// by the count as a serial size code in the self-delimiting form; in the embedded form the count
// is the embedded size divided by sizeof(T). Serialisable elements are each written
// self-delimiting; the count precedes them in the self-delimiting form, and also in the embedded
// form when the element class has no fixed serial size.
//
// Promises:
//   1. A count above Max is refused at once: nothing more is read and the array keeps its former
//      content.
//   2. A count whose smallest serial form is larger than what the stream still holds is refused
//      before anything is allocated, so a received count cannot demand memory the message does
//      not back.
//   3. Plain elements are read and written as one block copy.
//   4. Writing does not check Max: the sending code keeps counts within it.
//   5. Elements that code a run of themselves in one call (RunSerialSize, WriteRun, ReadRun:
//      the cell addresses) are sized, written and read through it, with the same bytes.
//   6. A SmartPODReferenceField has the serial form of its NetArray whichever way it holds its
//      elements; reading always fills an owned array and ends the reference. The referred block is
//      never written to, and must outlive every write of the field.
//   7. A net array of plain elements, of run elements with a direct run (PutRun, TakeRun) or of
//      elements with a direct form has a direct form (include/interface/direct.h) itself: the same
//      bytes, with the same refusals, checked before anything is allocated as above.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "include/container/array.h"
#include "include/interface/direct.h"

namespace Protocol {

namespace Detail {
/// Elements with a run form (promise 5).
template <class T> concept RunCoded = requires(const T* c, T* m, IWriteStream& o, IReadStream& i, std::uint64_t n) {
    { T::RunSerialSize(c, n) } -> std::same_as<std::uint64_t>;
    { T::WriteRun(o, c, n) } -> std::same_as<bool>;
    { T::ReadRun(i, m, n) } -> std::same_as<bool>;
};
/// Run elements with a direct run (promise 7).
template <class T> concept DirectRun = RunCoded<T> && requires(const T* c, T* m, std::uint8_t* a, const std::uint8_t* p, std::uint64_t n) {
    { T::PutRun(a, a, c, n) } -> std::same_as<std::uint8_t*>;
    { T::TakeRun(p, p, m, n) } -> std::same_as<const std::uint8_t*>;
    { T::longestForm } -> std::convertible_to<std::uint64_t>;
};
/// Elements a net array codes directly (promise 7).
template <class T> concept DirectElement =
    (RunCoded<T> && DirectRun<T>) || (!RunCoded<T> && (!std::is_base_of_v<SerializableObject, T> || Serial::Direct<T>));
template <class T> using ArrayStrategy =
    std::conditional_t<std::is_base_of_v<SerializableObject, T>, Strategy::Copy, Strategy::Primitive>;
} // namespace Detail

template <class T, std::uint64_t Max> class NetArray : public Array<T, Detail::ArrayStrategy<T>> {
    using Base = Array<T, Detail::ArrayStrategy<T>>;
    static_assert(ArrayDetail::hasSerialForm<T>, "a net array holds serialisable or plain elements");

public:
    static constexpr std::uint64_t maxCount = Max; ///< the most elements a reader accepts

    using Base::Base;
    using Base::operator=;

    ISerializable::serial_size_t GetSerialSize(bool exportSize) const override
    {
        if constexpr (Detail::RunCoded<T>) {
            // A run element has no fixed size, so the count is written in both forms.
            const std::uint64_t n = this->Count();
            return ArrayDetail::SaturateSerialSize(SerialSizeCodeLength(n) + T::RunSerialSize(this->pointer(), n));
        } else {
            return Base::GetSerialSize(exportSize);
        }
    }
    bool Serialize(IWriteStream& out, bool exportSize) const override
    {
        if constexpr (Detail::RunCoded<T>) {
            const std::uint64_t n = this->Count();
            return out.WriteSize(n) && T::WriteRun(out, this->pointer(), n);
        } else {
            return Base::Serialize(out, exportSize);
        }
    }
    bool Deserialize(IReadStream& in, ISerializable::serial_size_t embeddedSize) override
    {
        constexpr auto inStream = ISerializable::sizeInStream;
        std::uint64_t n = 0;
        std::uint64_t least; // smallest serial size of one element
        if constexpr (!Base::perElement) {
            least = sizeof(T);
            if (embeddedSize != inStream)
                n = embeddedSize / sizeof(T);
            else if (!in.ReadSize(n))
                return false;
        } else {
            const std::uint64_t fixed = Base::ElementSerialSize(); // 0 unless every element has one size
            least = fixed ? fixed : 1;
            if (embeddedSize != inStream && fixed != 0)
                n = embeddedSize / fixed;
            else if (!in.ReadSize(n))
                return false;
        }
        if (n > Max)
            return false; // promise 1
        if (n * least > in.GetRemaining())
            return false; // promise 2 (n is at most Max, so the product cannot overflow)
        this->SetSize(n);
        if constexpr (!Base::perElement) {
            return in.Read(this->data, static_cast<ISerializable::serial_size_t>(n * sizeof(T)));
        } else if constexpr (Detail::RunCoded<T>) {
            return T::ReadRun(in, this->data, n);
        } else {
            for (std::uint64_t i = 0; i < n; ++i)
                if (!this->data[i].Deserialize(in, inStream))
                    return false;
            return true;
        }
    }

    using DirectType = NetArray; ///< promise 7
    std::uint64_t DirectBound() const
        requires Detail::DirectElement<T>
    {
        const std::uint64_t n = this->Count();
        if constexpr (Detail::RunCoded<T>) {
            return 4 + n * T::longestForm;
        } else if constexpr (!Base::perElement) {
            return 4 + n * sizeof(T);
        } else {
            std::uint64_t bound = 4;
            for (std::uint64_t i = 0; i < n; ++i)
                bound += this->data[i].DirectBound();
            return bound;
        }
    }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t* end, bool exportSize) const
        requires Detail::DirectElement<T>
    {
        const std::uint64_t n = this->Count();
        if constexpr (Detail::RunCoded<T>) {
            if (!(at = Serial::PutSizeCode(at, end, n)))
                return nullptr;
            return T::PutRun(at, end, this->pointer(), n);
        } else if constexpr (!Base::perElement) {
            if (n > 0xFFFFFFFFull / sizeof(T))
                return nullptr; // no valid form: the stream path refuses it
            if (exportSize && !(at = Serial::PutSizeCode(at, end, n)))
                return nullptr;
            return Serial::PutBytes(at, end, this->pointer(), n * sizeof(T));
        } else {
            if ((exportSize || Base::ElementSerialSize() == 0) && !(at = Serial::PutSizeCode(at, end, n)))
                return nullptr;
            for (std::uint64_t i = 0; i < n && at; ++i)
                at = this->data[i].PutDirect(at, end, true);
            return at;
        }
    }
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t* end, ISerializable::serial_size_t embeddedSize)
        requires Detail::DirectElement<T>
    {
        // Deserialize's steps, on the window.
        constexpr auto inStream = ISerializable::sizeInStream;
        std::uint32_t code = 0;
        std::uint64_t n = 0;
        std::uint64_t least;
        if constexpr (!Base::perElement) {
            least = sizeof(T);
            if (embeddedSize != inStream)
                n = embeddedSize / sizeof(T);
            else if (!(p = Serial::TakeSizeCode(p, end, code)))
                return nullptr;
            else
                n = code;
        } else {
            const std::uint64_t fixed = Base::ElementSerialSize();
            least = fixed ? fixed : 1;
            if (embeddedSize != inStream && fixed != 0)
                n = embeddedSize / fixed;
            else if (!(p = Serial::TakeSizeCode(p, end, code)))
                return nullptr;
            else
                n = code;
        }
        if (n > Max)
            return nullptr; // promise 1
        // Deserialize compares with the stream's 32-bit count of remaining bytes.
        const std::uint64_t remaining = static_cast<ISerializable::serial_size_t>(Serial::Room(p, end));
        if (n * least > remaining)
            return nullptr; // promise 2
        this->SetSize(n);
        if constexpr (!Base::perElement) {
            return Serial::TakeBytes(p, end, this->data, n * sizeof(T));
        } else if constexpr (Detail::RunCoded<T>) {
            return T::TakeRun(p, end, this->data, n);
        } else {
            for (std::uint64_t i = 0; i < n && p; ++i)
                p = this->data[i].TakeDirect(p, end, inStream);
            return p;
        }
    }
};

template <class T, std::uint64_t Max> class SmartPODReferenceField : public NetArray<T, Max> {
    static_assert(std::is_trivially_copyable_v<T> && !std::is_base_of_v<SerializableObject, T>,
                  "a reference field holds plain records");
    using Base = NetArray<T, Max>;

public:
    /// Sends the count records at block instead of the owned ones, until the next read or Own.
    void Refer(const T* block, std::uint32_t count)
    {
        referred = block;
        referredCount = count;
        refers = true;
    }
    /// Ends the reference; the owned elements are sent again.
    void Own() { refers = false; }
    bool Refers() const { return refers; }                                   ///< a block elsewhere is sent
    std::uint64_t SentCount() const { return refers ? referredCount : this->Count(); } ///< records sent
    const T* SentRecords() const { return refers ? referred : this->pointer(); }        ///< first record sent

    ISerializable::serial_size_t GetSerialSize(bool exportSize) const override
    {
        const std::uint64_t n = SentCount();
        return static_cast<ISerializable::serial_size_t>(n * sizeof(T) + (exportSize ? SerialSizeCodeLength(n) : 0));
    }
    bool Serialize(IWriteStream& out, bool exportSize) const override
    {
        const std::uint64_t n = SentCount();
        if (exportSize && !out.WriteSize(n))
            return false;
        return out.Write(SentRecords(), static_cast<ISerializable::serial_size_t>(n * sizeof(T)));
    }
    bool Deserialize(IReadStream& in, ISerializable::serial_size_t embeddedSize) override
    {
        refers = false; // promise 6
        return Base::Deserialize(in, embeddedSize);
    }

private:
    const T* referred = nullptr;    ///< the block sent while refers is set; never written
    std::uint32_t referredCount = 0; ///< records at referred
    bool refers = false;            ///< the field sends the referred block
};

} // namespace Protocol
