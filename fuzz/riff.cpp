// riff.cpp - fuzz target for the chunk-tree reader.
//
// Any byte string is read as a file: it loads (possibly incomplete) or is refused with the
// format exception, never crashes, hangs or leaks. A tree that loads is written back, and its
// own output must load complete into the same tree. Trees holding a "RIFF" id are exempt from
// the round trip: a payload that starts like a form type is read differently on purpose.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "include/except/exception.h"
#include "include/io/riff_handler.h"

namespace {

bool HoldsRiffId(const Riff::Chunk& c)
{
    if (c.Id() == Riff::idRIFF)
        return true;
    for (const Riff::Chunk* k = c.FirstChild(); k; k = k->NextSibling())
        if (HoldsRiffId(*k))
            return true;
    return false;
}

bool SameChildren(const Riff::Chunk& a, const Riff::Chunk& b)
{
    const Riff::Chunk* x = a.FirstChild();
    const Riff::Chunk* y = b.FirstChild();
    for (; x && y; x = x->NextSibling(), y = y->NextSibling()) {
        if (x->Id() != y->Id() || x->Size() != y->Size())
            return false;
        if (x->IsContainer()) {
            if (!SameChildren(*x, *y))
                return false;
        } else if (x->Size() != 0 && std::memcmp(x->Data(), y->Data(), x->Size()) != 0) {
            return false;
        }
    }
    return !x && !y;
}

/// A temporary file holding the bytes, positioned at its start.
std::FILE* FileOf(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::tmpfile();
    QV_FUZZ_CHECK(f != nullptr);
    QV_FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    std::rewind(f);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Riff::warningLog = nullptr; // incomplete inputs are the normal case here
    Riff::Chunk top;
    bool complete = false;
    std::FILE* in = FileOf(data, size);
    try {
        QV_FUZZ_CHECK(top.FromFile(in, complete));
    } catch (const Except::IO::DriveAccess::FileFormatFault&) {
        std::fclose(in);
        return 0;
    }
    std::fclose(in);
    if (HoldsRiffId(top))
        return 0;

    top.UpdateSize(true);
    std::FILE* out = std::tmpfile();
    QV_FUZZ_CHECK(out != nullptr);
    QV_FUZZ_CHECK(top.ToFile(out, true));
    std::rewind(out);
    Riff::Chunk again;
    bool againComplete = false;
    QV_FUZZ_CHECK(again.FromFile(out, againComplete)); // a size violation escapes as a finding
    std::fclose(out);
    QV_FUZZ_CHECK(againComplete);
    QV_FUZZ_CHECK(again.Id() == top.Id() && again.Size() == top.Size());
    QV_FUZZ_CHECK(SameChildren(top, again));
    return 0;
}
