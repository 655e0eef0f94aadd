// guarded.h - runs a call whose exceptions must not escape a network thread or a teardown.
//
// Promise: an exception from the call goes to TCP::onException / onUnknownException and the caller
// goes on; a cooperative stop request (System::ThreadStopRequest) still passes through. The site's
// text is built only then: a reader thread guards several calls per package.
#pragma once

#include <exception>

#include "include/except/code_location.h"
#include "include/except/fatal.h"
#include "include/general/thread_stop.h"

namespace TCP {

template <class F> void Guarded(const TCodeSite& where, F&& call)
{
    try {
        call();
    } catch (const System::ThreadStopRequest&) {
        throw;
    } catch (const std::exception& e) {
        onException(where.Location(), e);
    } catch (...) {
        onUnknownException(where.Location());
    }
}

} // namespace TCP
