// wireCheck.cpp - the check of data the server sent.
#include "client/wireCheck.h"

#include "shared/runtimeConfig/logging.h"

namespace Client {

bool WireCheck(bool condition, const StringTemplate<char>& text)
{
    if (!condition)
        Logging::Log({Logging::Severity::NonFatalError, 0}, text);
    return condition;
}

} // namespace Client
