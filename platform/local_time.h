// local_time.h - calendar time turned into the local wall-clock time and formatted as text.
//
// Formatting follows strftime in the process's locale, which the library leaves at "C" (so month
// names are the English ones). Safe from any thread; never throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Platform {

/// Writes the local time of calendarSeconds (seconds since 1970-01-01 00:00 UTC) formatted with
/// the strftime format into buffer (zero-terminated); returns the characters written, 0 when the
/// time cannot be converted or the text does not fit.
std::size_t FormatLocalTime(std::int64_t calendarSeconds, const char* format, char* buffer, std::size_t size) noexcept;

} // namespace Platform
