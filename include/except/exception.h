// exception.h - the Except:: family: recoverable failures with a message, a site and a type path.
//
// Every concrete exception X has a companion class _PreTypeX that fixes its type path
// "Except/X" (the class name only, not its namespace); X derives from the companion and adds
// nothing, so all members of the family take the same constructor arguments.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "include/except/code_location.h"

template <class T> struct IString;

namespace Except {

/// A type path such as "Except/ParameterFault": at most 511 characters and their count.
struct TTypePath {
    char text[512];       ///< zero-terminated path
    std::uint64_t length; ///< characters in text

    explicit TTypePath(const char* root); ///< the root path itself
    /// parent's text followed by suffix, cut to 511 characters; a null suffix copies parent.
    TTypePath(const TTypePath& parent, const char* suffix);
};

/// Base of the family; type path "Except".
class Exception : public std::exception {
public:
    Exception(const TCodeLocation& location, const char* message); ///< message and site
    Exception(const TCodeLocation& location, const IString<char>& message); ///< a null text counts as ""
    Exception(const TCodeLocation& location, const IString<char16_t>& message); ///< narrowed with ToStaticAnsi
    explicit Exception(const char* message); ///< no site
    Exception(const Exception& other) = default; ///< copies message and site
    ~Exception() override = default; ///< frees the message copy

    /// Without a location the message (or "Unknown exception"); with one, "location: message"
    /// in a per-thread buffer that stays valid until this thread's next such call.
    const char* what() const noexcept override;
    virtual const TTypePath& GetTypePath() const; ///< the class's type path

    static const TTypePath& StaticTypePath(); ///< the path "Except"

    bool HasLocation() const { return hasLocation; }          ///< a site was given
    const char* Location() const { return location; }          ///< the site text, "" without one
    const char* Message() const { return hasMessage ? message.c_str() : nullptr; } ///< or null

private:
    void SetMessage(const char* text); ///< keeps a copy; null means none

    std::string message;     ///< owned copy of the message
    bool hasMessage = false; ///< a message was given (null counts as none)
    char location[TCodeLocation::capacity]; ///< copy of the site text; empty without one
    bool hasLocation = false; ///< a code location was given
};

} // namespace Except

/// Declares exception X with its companion inside the current namespace.
#define QV_DECLARE_EXCEPTION(X)                                                        \
    class _PreType##X : public ::Except::Exception {                                 \
    public:                                                                          \
        using ::Except::Exception::Exception;                                        \
        const ::Except::TTypePath& GetTypePath() const override { return StaticTypePath(); } \
        static const ::Except::TTypePath& StaticTypePath()                           \
        {                                                                            \
            static const ::Except::TTypePath path(::Except::Exception::StaticTypePath(), "/" #X); \
            return path;                                                             \
        }                                                                            \
    };                                                                               \
    class X : public _PreType##X {                                                   \
    public:                                                                          \
        using _PreType##X::_PreType##X;                                              \
    }

namespace Except {
namespace Program {
QV_DECLARE_EXCEPTION(ParameterFault);
QV_DECLARE_EXCEPTION(DataConsistencyFault);
QV_DECLARE_EXCEPTION(FunctionalityNotImplemented);
QV_DECLARE_EXCEPTION(UniquenessViolation);
QV_DECLARE_EXCEPTION(UnsupportedRequest);
} // namespace Program
namespace IO {
QV_DECLARE_EXCEPTION(ParameterFault);
QV_DECLARE_EXCEPTION(StructureCompositionFault);
namespace DriveAccess {
QV_DECLARE_EXCEPTION(DataReadFault);
QV_DECLARE_EXCEPTION(DataWriteFault);
QV_DECLARE_EXCEPTION(FileFormatFault);
QV_DECLARE_EXCEPTION(FileOpenFault);
} // namespace DriveAccess
} // namespace IO
namespace Renderer {
QV_DECLARE_EXCEPTION(GeneralFault);
namespace TextureTransfer {
QV_DECLARE_EXCEPTION(GeneralFault);
QV_DECLARE_EXCEPTION(ParameterFault);
} // namespace TextureTransfer
} // namespace Renderer
} // namespace Except
