// tokenFile.h - the seat's access token kept in a file of its owner's alone, so that a later run
// ("--rejoin") takes the same faction back after the server was restarted.
//
// Promises:
//   1. The file is new: it is created with mode 0600 and nothing that stands at its path already
//      (a file, a link, a folder) is opened, written or removed.
//   2. Its content is the token's 64 lower-case hexadecimal digits and a line feed; a reader takes
//      that and nothing else, and refuses any other content whole.
//   3. No error text holds the token or any part of the file's content.
#pragma once

#include <memory>

#include <string>

#include "platform/stdio_file.h"
#include "shared/uniqueID/uniqueID.h"

namespace Seat {

/// A token file being made: created empty and kept open over the join, so the token is written
/// to the very file this run created.
class NewTokenFile {
public:
    /// Creates the file at path (promise 1); false with error set when that is refused. The seat
    /// creates it before it joins, so no faction is made for a token it could not keep.
    bool Create(const std::string& path, std::string& error);
    /// Writes the token and closes the file; false with error set when that failed.
    bool Store(const CryptographicID& token, std::string& error);
    /// Closes and removes the file after a join that failed.
    void Discard();

private:
    std::string path;
    Platform::File file;
};

/// Reads the token from the file at path (promise 2); false with error set when it is missing,
/// unreadable or holds anything else.
bool ReadTokenFile(const std::string& path, CryptographicID& token, std::string& error);

struct Options;
class FactionHold;

/// Join (seat.h) with the token file of the options: without one a plain join; with one a new
/// faction's token is stored there, and with rejoin the file's token is read and its faction taken
/// back. False with error set when any step failed; a new file is then removed again.
/// With hold, the join's connection is kept there (Join, seat.h).
bool JoinWithTokenFile(const Options& options, CryptographicID& token, std::string& error,
                       std::unique_ptr<FactionHold>* hold = nullptr);

} // namespace Seat
