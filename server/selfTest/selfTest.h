// selfTest.h - the self-test runner: the base of every built-in self-test, its seed, its timing
// and its printed outcome, and the checks the tests make.
//
// A test either completes or ends the process through the fatal-error path (which aborts, so
// the exit status is not zero); there is no partial result. While a test runs, every fatal
// report, the game code's own included, carries the test's name and its starting seed, so a
// failure can be replayed.
//
// Seeds: seed := (low 32 bits of the calendar seconds, or the number in the environment
// variable QV_SELFTEST_SEED when it holds one) + the run counter; then the run counter + 1. Two
// tests started in the same second therefore get seeds one apart, and a run with
// QV_SELFTEST_SEED set repeats the seeds of an earlier run that started with that seed.
//
// Invariants:
//   1. The run counter starts at 0 and only Execute (through TakeSeed) advances it.
//   2. The fatal handler installed for a test is the one Execute found, again, when Run returns.
// Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "include/except/assert.h"
#include "include/string/str_class.h"

namespace Test {

/// The name of the environment variable that fixes the first seed of a run.
inline constexpr const char* seedVariable = "QV_SELFTEST_SEED";

/// The base of every self-test.
class Test {
public:
    explicit Test(const char* testName) : name(testName) {}
    virtual ~Test() = default;
    Test(const Test&) = delete;
    Test& operator=(const Test&) = delete;

    /// Prints "Running test '<name>'...", runs the test with a fresh seed (TakeSeed), then
    /// prints "    ...completed. No errors detected after <seconds> seconds".
    void Execute();
    /// The test's body; seed is the generator's state, advanced by every draw.
    virtual void Run(std::uint32_t& seed) = 0;

    StringTemplate<char> name; ///< the text the runner prints
};

/// The run counter (invariant 1).
std::uint32_t RunCounter();
/// Sets the run counter (tests of the runner).
void SetRunCounter(std::uint32_t value);
/// The seed rule above at the given calendar time; advances the run counter.
std::uint32_t TakeSeed(std::int64_t calendarSeconds);

/// The text a fatal report made while a test runs gets appended: " [test '<name>', seed <n>]".
StringTemplate<char> SeedNote(const StringTemplate<char>& testName, std::uint32_t seed);

/// Runs test.Run from seed: every fatal report made meanwhile carries SeedNote of the test and
/// this starting seed (invariant 2). Execute runs the test through it; tests call it too.
void RunWithSeedNote(Test& test, std::uint32_t seed);

/// The value part of a comparison's report: numbers in the string class's form, pointers in hex.
template <class T> StringTemplate<char> ValueText(const T& value)
{
    if constexpr (std::is_pointer_v<T>) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<const void*>(value));
        return StringTemplate<char>(text);
    } else {
        return StringTemplate<char>(value);
    }
}

} // namespace Test

// A failed check reports text (built only on failure) through the fatal-error path, with the
// code location of the function that checks.
#define QV_TEST_CHECK(ok, text) QV_DETAIL_CHECK(static_cast<bool>(ok), ::Except::Detail::Report(QV_HERE, (text)))
// "[<expression>] evaluates to false" with the expression as the check names it.
#define QV_TEST_CHECK_NAMED(ok, expression) QV_TEST_CHECK(ok, ::StringTemplate<char>("[" expression "] evaluates to false"))
// "(a)==(b) (with a='<va>' and b='<vb>') evaluates to false" with the operands as named.
#define QV_TEST_CHECK_EQ(va, vb, a, b)                                                                    \
    do {                                                                                                  \
        const auto& qv_va_ = (va);                                                                        \
        const auto& qv_vb_ = (vb);                                                                        \
        QV_TEST_CHECK(qv_va_ == qv_vb_, ::Except::Detail::ComparisonText(a, "==", b, ::Test::ValueText(qv_va_), \
                                                                         ::Test::ValueText(qv_vb_)));      \
    } while (0)
