// quiet.h - runs start-up code with its progress lines kept out of the benchmark report.
#pragma once

#include <cstdio>
#include <utility>

namespace Bench {

/// Calls work with stdout sent to /dev/null (glibc's stdout is an assignable variable).
template <class Work> void Quietly(Work&& work)
{
    std::FILE* out = stdout;
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink)
        stdout = sink;
    std::forward<Work>(work)();
    stdout = out;
    if (sink)
        std::fclose(sink);
}

} // namespace Bench
