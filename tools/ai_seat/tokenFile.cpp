// tokenFile.cpp - the token file: an exclusive private creation, then the hex text.
#include "tools/ai_seat/tokenFile.h"

#include <cstdio>

#include "include/string/conversion.h"
#include "platform/files.h"
#include "platform/stdio_file.h"
#include "tools/ai_seat/seat.h"

namespace Seat {

namespace {

// Keeps an access token on disk as hex text and ties that file to a join. JoinWithTokenFile takes
// one of three paths: a plain join, a read followed by a join, or a new file created before the
// join and filled after it. NewTokenFile carries the path and the open file between those steps,
// so Create has to succeed before Store can write.
constexpr std::size_t hexLength = 2 * sizeof(CryptographicID::bytes);

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

bool NewTokenFile::Create(const std::string& where, std::string& error)
{
    path = where;
    const std::u16string wide = Platform::FromUtf8(path);
    if (path.empty() || !file.CreatePrivate(wide.data(), wide.size())) {
        error = "Unable to create the token file '" + path + "' (it must not exist yet)";
        return false;
    }
    return true;
}

bool NewTokenFile::Store(const CryptographicID& token, std::string& error)
{
    const std::string text = std::string(Bin2Str<sizeof token.bytes>(token.bytes).c_str()) + "\n";
    // The steps run left to right and stop at the first failure, so success is reported only once
    // the text is written, flushed and closed.
    if (!file.IsOpen() || std::fwrite(text.data(), 1, text.size(), file.Get()) != text.size() || !file.FlushToDisk() ||
        !file.Close()) {
        error = "Unable to write the token file '" + path + "'";
        return false;
    }
    return true;
}

void NewTokenFile::Discard()
{
    // With no file open there is nothing of this run to remove, so a path that Create refused
    // keeps what stands there.
    if (!file.IsOpen())
        return;
    file.Close();
    Platform::RemoveFile(Platform::FromUtf8(path));
}

bool ReadTokenFile(const std::string& path, CryptographicID& token, std::string& error)
{
    const std::u16string wide = Platform::FromUtf8(path);
    Platform::File file;
    if (path.empty() || !file.Open(wide.data(), wide.size(), "rb")) {
        error = "Unable to read the token file '" + path + "'";
        return false;
    }
    // One byte more than the digits and the line feed, so that a longer file shows: it reads 66
    // bytes where exactly 65 are accepted.
    char text[hexLength + 2];
    const std::size_t read = std::fread(text, 1, sizeof text, file.Get());
    bool valid = read == hexLength + 1 && text[hexLength] == '\n';
    for (std::size_t i = 0; valid && i < hexLength; ++i)
        valid = IsLowerHex(text[i]);
    if (!valid) {
        error = "The token file '" + path + "' does not hold a token";
        return false;
    }
    Str2Bin(token.bytes, sizeof token.bytes, text, hexLength);
    if (token == CryptographicID{}) {
        error = "The token file '" + path + "' does not hold a token";
        return false;
    }
    return true;
}

bool JoinWithTokenFile(const Options& options, CryptographicID& token, std::string& error,
                       std::unique_ptr<FactionHold>* hold)
{
    token = CryptographicID{};
    if (options.tokenFile.empty())
        return Join(options, token, error, hold);
    // The && keeps Join from running when the file gave no token.
    if (options.rejoin)
        return ReadTokenFile(options.tokenFile, token, error) && Join(options, token, error, hold);
    NewTokenFile file;
    if (!file.Create(options.tokenFile, error))
        return false;
    if (!Join(options, token, error, hold)) {
        file.Discard();
        return false;
    }
    return file.Store(token, error);
}

} // namespace Seat
