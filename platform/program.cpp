// program.cpp - the executable's path, read from the kernel's link for the running process.
#include "platform/program.h"

#include <climits>
#include <unistd.h>

namespace Platform {

std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return std::string();
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace Platform
