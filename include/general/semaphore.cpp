// semaphore.cpp - semaphore waits that give way to stop requests.
#include "include/general/semaphore.h"

#include "include/general/thread_stop.h"

namespace System {

bool Semaphore::wait()
{
    if (handle.wait(true))
        return true;
    return Detail::OnStopRequested();
}

} // namespace System
