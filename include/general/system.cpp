// system.cpp - storage of the process-wide flags.
#include "include/general/system.h"

namespace System {

std::atomic<bool> shuttingDown{false};
std::atomic<bool> reportingAssertion{false};

} // namespace System
