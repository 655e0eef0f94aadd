// program.h - what the process knows about itself: the path of its own executable.
#pragma once

#include <string>

namespace Platform {

/// Absolute path of the running executable in UTF-8, or empty when the system does not say.
std::string ExecutablePath();

} // namespace Platform
