// subdivision.h - the background refinement's process-wide state put back to its start, for tests.
#pragma once

#include "include/fractal/surface/background.h"

namespace FractalTest {

/// Stops the thread and clears the work list, the production segment and every flag.
inline void ResetSubdivision()
{
    namespace Sub = Fractal::BackgroundSubDiv;
    Sub::Stop();
    Sub::work_list().Clear();
    Sub::production = nullptr;
    Sub::phase = 0;
    Sub::active.store(false);
    Sub::segment_limit = 0;
    Sub::texture_refresh = false;
    Sub::update_callback = nullptr;
    Sub::SetContext(nullptr);
}

} // namespace FractalTest
