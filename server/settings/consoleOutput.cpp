// consoleOutput.cpp - the interpreter's default output sink.
#include "server/settings/consoleOutput.h"

#include "shared/runtimeConfig/logging.h"

namespace CLI {

void LogResponse(const StringTemplate<char>& text)
{
    Logging::Log({Logging::Severity::Uncommon, 6}, StringTemplate<char>("Response: '") + text + "'");
}

} // namespace CLI
