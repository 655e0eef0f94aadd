// fuzz_check.h - the one check every fuzz target uses for what must hold.
//
// A broken promise prints what broke and traps, which libFuzzer records as a finding with the
// input that caused it. Sanitizer reports and leaks are findings of their own.
#pragma once

#include <cstdio>

#define QV_FUZZ_CHECK(cond)                                                            \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
            __builtin_trap();                                                          \
        }                                                                              \
    } while (0)
