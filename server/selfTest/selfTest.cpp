// selfTest.cpp - the runner of one self-test (see selfTest.h).
#include "server/selfTest/selfTest.h"

#include <cstdio>
#include <cstring>

#include "include/except/fatal.h"
#include "include/string/conversion.h"
#include "include/timer/timer.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace Test {

namespace {

std::uint32_t runCounter = 0;

/// The test whose fatal reports get the note, while it runs.
struct Running {
    StringTemplate<char> note;
    Except::FatalHandler outer = nullptr;
};
Running running;

/// Hands the report on to the handler found, with the running test's note after the message.
void ReportWithSeed(const Except::TFatalReport& report)
{
    TCodeLocation where;
    std::memcpy(where.text, report.location, sizeof where.text);
    where.text[sizeof where.text - 1] = 0;
    const StringTemplate<char> message = StringTemplate<char>(report.message) + running.note;
    const Except::TFatalReport noted(where, message.c_str(), message.length);
    if (running.outer)
        running.outer(noted);
    else
        System::ShowFatalError(noted);
}

/// The number QV_SELFTEST_SEED holds, when it holds one.
bool FixedFirstSeed(std::uint32_t& seed)
{
    const char* text = Platform::EnvironmentValue(seedVariable);
    std::uint64_t value = 0;
    if (!text || !StringConversion::TryParseUInt64(text, value) || value > 0xFFFFFFFFu)
        return false;
    seed = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

std::uint32_t RunCounter()
{
    return runCounter;
}

void SetRunCounter(std::uint32_t value)
{
    runCounter = value;
}

std::uint32_t TakeSeed(std::int64_t calendarSeconds)
{
    std::uint32_t base = static_cast<std::uint32_t>(static_cast<std::uint64_t>(calendarSeconds));
    FixedFirstSeed(base);
    const std::uint32_t seed = base + runCounter;
    ++runCounter;
    return seed;
}

StringTemplate<char> SeedNote(const StringTemplate<char>& testName, std::uint32_t seed)
{
    return StringTemplate<char>(" [test '") + testName + "', seed " + StringTemplate<char>(seed) + "]";
}

void RunWithSeedNote(Test& test, std::uint32_t seed)
{
    // Puts the handler and the note back however Run is left (invariant 2).
    struct Restore {
        Running saved = running;
        Except::FatalHandler found = Except::fatalHandler;
        ~Restore()
        {
            Except::fatalHandler = found;
            running = saved;
        }
    } restore;
    running.note = SeedNote(test.name, seed);
    running.outer = restore.found == &ReportWithSeed ? restore.saved.outer : restore.found;
    Except::fatalHandler = &ReportWithSeed;
    std::uint32_t state = seed;
    test.Run(state);
}

void Test::Execute()
{
    std::printf("Running test '%s'...\n", name.c_str());
    std::fflush(stdout);
    const std::uint32_t seed = TakeSeed(Platform::CalendarSeconds());
    const std::uint64_t start = System::Timer::GetTicks();
    RunWithSeedNote(*this, seed);
    const float seconds = System::Timer::SecondsSince(start);
    std::printf("    ...completed. No errors detected after %g seconds\n", static_cast<double>(seconds));
    std::fflush(stdout);
}

} // namespace Test
