// riff_handler.cpp - reading, writing and tearing down chunk trees.
//
// The reader walks the file once. Every size it reads is checked twice: against what the parent
// announced (a chunk larger than that is a broken file: "RIFF size violation") and against what
// the file still holds (less is a cut-short file: the chunk is dropped, reading stops, and the
// load is reported incomplete). Nothing is allocated for a payload the file does not contain.
#include "include/io/riff_handler.h"

#include <cstring>
#include <string>

#include "include/except/exception.h"
#include "include/general/system.h"
#include "platform/os.h"
#include "platform/stdio_file.h"

namespace Riff {

namespace {

void WriteWarningToStdErr(const char* line)
{
    std::string text(line);
    text += '\n';
    Platform::WriteStdErr(text.data(), text.size());
}

std::uint32_t ReadLE32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteLE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

/// Block of size bytes plus the pad byte (set to 0); null when both come to 0 bytes.
std::unique_ptr<std::uint8_t[]> NewBlock(std::uint32_t size)
{
    const std::uint64_t n = static_cast<std::uint64_t>(size) + (size & 1u);
    if (n == 0)
        return nullptr;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n]);
    block[n - 1] = 0; // the pad byte, or overwritten by the payload when size is even
    return block;
}

} // namespace

TWarningLog warningLog = &WriteWarningToStdErr;

namespace {
constexpr std::size_t readBufferBytes = 256 * 1024; ///< the stream buffer of a file read whole
} // namespace

bool IsIdCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

std::uint32_t castSize(std::uint64_t size)
{
    if (size > 0xFFFFFFFFull) {
        QV_FATAL("Parameter size exceeds maximum allowed RIFF size");
        return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(size);
}

/// The open file being read: where reading stands, how much it holds, and whether it ran dry.
struct Chunk::ReadContext {
    std::FILE* file = nullptr;   ///< the open file
    std::uint64_t origin = 0;    ///< file offset where the top chunk starts
    std::uint64_t length = 0;    ///< bytes from origin to the end of the file
    std::uint64_t pos = 0;       ///< bytes read (or skipped) from origin
    bool incomplete = false;     ///< a chunk was cut short by the end of the file

    std::uint64_t Remaining() const { return pos < length ? length - pos : 0; }

    bool ReadBytes(void* out, std::uint64_t n)
    {
        if (n > Remaining())
            return false;
        const std::size_t got = std::fread(out, 1, static_cast<std::size_t>(n), file);
        pos += got;
        return got == n;
    }

    bool SeekTo(std::uint64_t p)
    {
        if (p > length)
            return false;
        if (std::fseek(file, static_cast<long>(origin + p), SEEK_SET) != 0)
            return false;
        pos = p;
        return true;
    }
};

/// Deletes a sibling chain and everything below it without recursion: the children of a chunk
/// being deleted are spliced onto the chain of chunks still to delete (linked through next).
void Chunk::DeleteChain(Chunk* pending)
{
    while (pending) {
        Chunk* node = pending;
        pending = node->next;
        node->next = nullptr;
        if (Chunk* child = node->first) {
            node->first = nullptr;
            Chunk* tail = child;
            while (tail->next)
                tail = tail->next;
            tail->next = pending;
            pending = child;
        }
        delete node; // its own links are null now: no recursion
    }
}

Chunk::Chunk(Chunk* parentChunk, TId chunkId, const void* payload, std::uint64_t payloadSize)
    : parent(parentChunk), id(chunkId)
{
    SetData(payload, payloadSize);
}

Chunk::~Chunk()
{
    if (System::shuttingDown) {
        // The process is going down: the system reclaims the memory.
        (void)data.release();
        return;
    }
    Chunk* children = first;
    Chunk* siblings = next;
    first = nullptr;
    next = nullptr;
    DeleteChain(children);
    DeleteChain(siblings);
}

void Chunk::DestroyChildren()
{
    Chunk* children = first;
    first = nullptr;
    DeleteChain(children);
    ClearCursor();
}

void Chunk::ClearCursor()
{
    cursor = nullptr;
    beforeCursor = nullptr;
    cursorIndex = 0;
}

void Chunk::SetData(const void* payload, std::uint64_t payloadSize)
{
    const std::uint32_t n = castSize(payloadSize);
    std::unique_ptr<std::uint8_t[]> block = NewBlock(n);
    if (n != 0) {
        if (payload)
            std::memcpy(block.get(), payload, n);
        else
            std::memset(block.get(), 0, n);
    }
    data = std::move(block);
    size = n;
}

std::uint8_t* Chunk::AllocateData(std::uint64_t payloadSize)
{
    const std::uint32_t n = castSize(payloadSize);
    data = NewBlock(n);
    size = n;
    return data.get();
}

Chunk* Chunk::AppendChild(TId childId, const void* payload, std::uint64_t payloadSize)
{
    Chunk* child = new Chunk(this, childId, payload, payloadSize);
    // Walk from where the last append or search stopped, so repeated appends cost one step.
    Chunk* last = nullptr;
    std::int32_t lastIndex = 0;
    if (cursor) {
        last = cursor;
        lastIndex = cursorIndex;
    } else if (beforeCursor) {
        last = beforeCursor;
        lastIndex = cursorIndex - 1;
    } else {
        last = first;
        lastIndex = 0;
    }
    if (last) {
        while (last->next) {
            last = last->next;
            ++lastIndex;
        }
        last->next = child;
        beforeCursor = last;
        cursorIndex = lastIndex + 1;
    } else {
        first = child;
        beforeCursor = nullptr;
        cursorIndex = 0;
    }
    cursor = child;
    return child;
}

Chunk* Chunk::FindChild(TId wanted)
{
    Chunk* before = nullptr;
    std::int32_t index = 0;
    for (Chunk* c = first; c; c = c->next, ++index) {
        if (c->id == wanted) {
            cursor = c;
            beforeCursor = before;
            cursorIndex = index;
            return c;
        }
        before = c;
    }
    cursor = nullptr;
    beforeCursor = before;
    cursorIndex = index;
    return nullptr;
}

std::uint64_t Chunk::Read(ReadContext& ctx, std::uint64_t bound, bool isTop, int depth)
{
    DestroyChildren();
    data.reset();
    size = 0;
    if (bound < 8)
        return 0;

    const std::uint64_t start = ctx.pos;
    std::uint8_t header[8];
    if (!ctx.ReadBytes(header, 8)) {
        ctx.incomplete = true;
        return 0;
    }
    id = ReadLE32(header);
    size = ReadLE32(header + 4);
    const std::uint32_t announced = size;
    // The top has no parent to announce its size: a top larger than the file is a cut-short file.
    if (!isTop && size > bound - 8)
        throw Except::IO::DriveAccess::FileFormatFault("RIFF size violation");

    if (id == idRIFF && size >= 8) {
        std::uint8_t form[8];
        if (!ctx.ReadBytes(form, 8)) {
            ctx.incomplete = true;
            return 0;
        }
        bool isForm = true;
        for (int i = 4; i < 8; ++i)
            isForm = isForm && IsIdCharacter(static_cast<char>(form[i]));
        // A form type is skipped and not kept; without one, reading resumes after the header.
        if (!ctx.SeekTo(start + (isForm ? 12 : 8))) {
            ctx.incomplete = true;
            return 0;
        }
        if (isForm)
            size -= 4;
    }

    if (id == idLIST || isTop) {
        if (depth > maxReadDepth)
            throw Except::IO::DriveAccess::FileFormatFault("RIFF nesting deeper than 256 levels");
        std::uint64_t remaining = announced;
        Chunk* last = nullptr;
        while (remaining >= 8 && !ctx.incomplete) {
            // Linked before reading, so a failure below leaves no chunk without an owner.
            Chunk* child = new Chunk(this);
            (last ? last->next : first) = child;
            const std::uint64_t used = child->Read(ctx, remaining, false, depth + 1);
            if (used == 0) {
                (last ? last->next : first) = nullptr;
                delete child;
                break;
            }
            last = child;
            if (used > remaining)
                break;
            remaining -= used;
        }
        // Bytes too few for a chunk at the end of a container, or a pad byte read past it, must
        // not shift the chunks that follow: continue where the container ends.
        // A container that ends past the end of the file was cut short, even when the missing
        // bytes are too few to have held a chunk.
        const std::uint64_t end = start + 8 + announced + (isTop ? 0u : (announced & 1u));
        if (end > ctx.length)
            ctx.incomplete = true;
        else if (!ctx.incomplete && !isTop && ctx.pos != end && !ctx.SeekTo(end))
            ctx.incomplete = true;
    } else {
        const std::uint64_t n = static_cast<std::uint64_t>(size) + (size & 1u);
        if (n > ctx.Remaining()) {
            ctx.incomplete = true;
            return 0;
        }
        std::unique_ptr<std::uint8_t[]> block = NewBlock(size);
        if (n != 0 && !ctx.ReadBytes(block.get(), n)) {
            ctx.incomplete = true;
            return 0;
        }
        if (size & 1u)
            block[size] = 0; // written back as 0 whatever the file held
        data = std::move(block);
    }
    ClearCursor();
    return 8ull + size + (size & 1u);
}

bool Chunk::ReadTop(std::FILE* file, bool& complete, const char* name)
{
    complete = false;
    ReadContext ctx;
    ctx.file = file;
    const long here = std::ftell(file);
    const std::int64_t length = Platform::FileLength(file);
    if (here < 0 || length < 0 || length < here) {
        ctx.length = 0;
    } else {
        ctx.origin = static_cast<std::uint64_t>(here);
        ctx.length = static_cast<std::uint64_t>(length) - ctx.origin;
    }
    Read(ctx, ~0ull, true, 0);
    complete = !ctx.incomplete;
    if (!complete && warningLog) {
        std::string line = "RIFF: ";
        line += name;
        line += " ends inside a chunk; only the complete chunks before it were loaded";
        warningLog(line.c_str());
    }
    return true;
}

bool Chunk::FromFile(const StringTemplate<char16_t>& path)
{
    bool complete = false;
    return FromFile(path, complete);
}

bool Chunk::FromFile(const StringTemplate<char16_t>& path, bool& complete)
{
    complete = false;
    // Most chunks are a few kilobytes: through the stream's default buffer of one page, a file
    // of megabytes took a system call every few chunks. The buffer outlives the stream.
    std::unique_ptr<char[]> buffer;
    Platform::File file(path.data, path.length, "rb");
    if (!file.IsOpen())
        return false;
    buffer.reset(new char[readBufferBytes]);
    std::setvbuf(file.Get(), buffer.get(), _IOFBF, readBufferBytes);
    std::string name = "file '";
    name += StringConversion::ToStaticAnsi(path.data);
    name += "'";
    return ReadTop(file.Get(), complete, name.c_str());
}

bool Chunk::FromFile(std::FILE* file, bool& complete)
{
    complete = false;
    if (!file)
        return false;
    return ReadTop(file, complete, "stream");
}

std::uint64_t Chunk::UpdateSize(bool asContainer)
{
    if (id != idLIST && !asContainer)
        return OccupiedSize();
    std::uint64_t sum = 0;
    for (Chunk* c = first; c; c = c->next)
        sum += c->UpdateSize(false);
    size = castSize(sum);
    return 8ull + size;
}

std::uint64_t Chunk::ComputeSize(bool asContainer, bool& fits)
{
    if (id != idLIST && !asContainer)
        return OccupiedSize();
    std::uint64_t sum = 0;
    for (Chunk* c = first; c && fits; c = c->next)
        sum += c->ComputeSize(false, fits);
    if (sum > 0xFFFFFFFFull)
        fits = false;
    if (fits)
        size = static_cast<std::uint32_t>(sum);
    return 8ull + sum;
}

bool Chunk::ToFile(std::FILE* file, bool asContainer) const
{
    if (!file)
        return false;
    std::uint8_t header[8];
    WriteLE32(header, id);
    WriteLE32(header + 4, size);
    if (std::fwrite(header, 1, 8, file) != 8)
        return false;
    if (id == idLIST || asContainer) {
        for (const Chunk* c = first; c; c = c->next)
            if (!c->ToFile(file, false))
                return false;
        return true;
    }
    const std::size_t n = static_cast<std::size_t>(size) + (size & 1u);
    if (n == 0)
        return true;
    if (!data)
        return false; // a payload announced by the header but never held: nothing true to write
    return std::fwrite(data.get(), 1, n, file) == n;
}

bool Chunk::ToFile(const StringTemplate<char16_t>& path)
{
    // Sizes first: a tree too large for the format is refused before the file is touched.
    bool fits = true;
    std::uint64_t total = 0;
    for (Chunk* c = first; c && fits; c = c->next)
        total += c->ComputeSize(false, fits);
    if (!fits || total > 0xFFFFFFFFull)
        return false;
    Platform::File file(path.data, path.length, "wb");
    if (!file.IsOpen())
        return false;
    size = static_cast<std::uint32_t>(total);
    bool ok = ToFile(file.Get(), true);
    ok = std::fflush(file.Get()) == 0 && ok;
    ok = file.Close() && ok; // a full disk often shows only here
    return ok;
}

} // namespace Riff
