// elapsed.h - wall time of a benchmark's own measurements (the baselines beside the timed runs).
#pragma once

#include <chrono>

namespace Bench {

/// Seconds passed since a steady-clock time point.
inline double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace Bench
