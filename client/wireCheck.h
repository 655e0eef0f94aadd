// wireCheck.h - the check of data the server sent. The server's data never ends the client: a
// check that fails logs the text as NonFatalError and the caller drops the message, its mirror
// unchanged. The client's own invariants stay assertions.
#pragma once

#include "include/string/str_class.h"

namespace Client {

/// True when condition holds; otherwise logs text (NonFatalError, kind 0) and answers false.
bool WireCheck(bool condition, const StringTemplate<char>& text);

} // namespace Client
