// memory.cpp - anonymous mappings aligned to the huge page size.
#include "platform/memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace Platform {

// Maps, trims and gives back private anonymous memory that starts on a huge page boundary. No
// record of a block is kept, so the caller must bring its size back to UnmapLargeBlock.
void* MapLargeBlock(std::size_t bytes) noexcept
{
    // The last test keeps the sum below from wrapping to a small mapping.
    if (bytes == 0 || bytes % hugePageSize != 0 || bytes > SIZE_MAX - hugePageSize)
        return nullptr;
    // The system aligns mappings to ordinary pages only: map one huge page more and trim.
    const std::size_t mapped = bytes + hugePageSize;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to 2 MB. For 2 MB asked and begin 0x301000, aligned is 0x400000: 0xFF000 bytes go
    // in front and 0x101000 behind.
    const std::uintptr_t aligned = (begin + hugePageSize - 1) & ~(std::uintptr_t{hugePageSize} - 1);
    if (aligned > begin)
        ::munmap(raw, aligned - begin);
    const std::uintptr_t end = begin + mapped;
    if (end > aligned + bytes)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE); // a request (promise 2)
#endif
    return reinterpret_cast<void*>(aligned);
}

void UnmapLargeBlock(void* block, std::size_t bytes) noexcept
{
    if (block)
        ::munmap(block, bytes);
}

void ReleaseLargeBlockPart(void* part, std::size_t bytes) noexcept
{
    if (part && bytes)
        ::madvise(part, bytes, MADV_DONTNEED);
}

void AdviseHugePages(void* block, std::size_t bytes) noexcept
{
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    if (!block || bytes > UINTPTR_MAX - begin)
        return;
    const std::uintptr_t first = (begin + hugePageSize - 1) & ~(std::uintptr_t{hugePageSize} - 1);
    const std::uintptr_t last = (begin + bytes) & ~(std::uintptr_t{hugePageSize} - 1);
    // The start is rounded up and the end down: 3 MB from address 1 MB advises 2 MB to 4 MB. first
    // >= begin rejects a rounding that wrapped.
    if (first < last && first >= begin) {
#ifdef MADV_HUGEPAGE
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // a request (promise 2)
#endif
    }
}

} // namespace Platform
