// fuzz_pool.h - the fuzz targets run the process's worker pool on the fuzzing thread alone.
//
// The pool's workers are pinned, one a processor. On a machine shared with other work a parallel
// pass waits for its slowest worker, which waits for its processor: a whole-grid pass that takes
// a millisecond of work took ten of waiting, and inputs went by a few a second. One worker runs
// every pass on the caller, in the order a serial run has, so an input also replays exactly.
// Called first in a target's initialisation, before anything has started the pool.
#pragma once

#include "fuzz/fuzz_check.h"
#include "platform/thread.h"

namespace FuzzSupport {

/// Makes the pool, when it starts, one worker: the calling thread.
inline void RunPoolOnCaller()
{
    QV_FUZZ_CHECK(Platform::SetEnvironmentValue("NUMBER_OF_PROCESSORS", "1"));
}

} // namespace FuzzSupport
