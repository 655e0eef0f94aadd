// local_time.cpp - localtime_r and strftime (the reentrant forms).
#include "platform/local_time.h"

#include <ctime>

namespace Platform {

// Converts into a tm on its own stack, so threads share no result; the buffer becomes empty text
// first, so a null format or failed conversion leaves it terminated.
std::size_t FormatLocalTime(std::int64_t calendarSeconds, const char* format, char* buffer, std::size_t size) noexcept
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!format)
        return 0;
    const std::time_t t = static_cast<std::time_t>(calendarSeconds);
    std::tm local{};
    if (!::localtime_r(&t, &local))
        return 0;
    return std::strftime(buffer, size, format, &local);
}

} // namespace Platform
