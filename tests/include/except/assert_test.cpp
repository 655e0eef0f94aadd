// Tests of assertion texts and of the fatal report (in death tests: a report ends the process).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "include/except/assert.h"
#include "include/general/system.h"
#include "include/general/thread_system.h"
#include "tests/support/emulation.h"

namespace {

// Report texts captured by a handler inside the dying child, then written where the death test
// reads them.
void EchoHandler(const Except::TFatalReport& r)
{
    std::fprintf(stderr, "LOCATION<%s>\nMESSAGE<%s>\nREPORT<%s>\n", r.location, r.message, r.report);
    std::fflush(stderr);
}

void FailLessThan()
{
    int lockLevel = 16;
    QV_ASSERT_LT(lockLevel, 16);
}

} // namespace

using AssertDeathTest = ::testing::Test;

TEST(AssertDeathTest, ConditionAndPointerTexts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* data = nullptr;
    int x = 3;
    EXPECT_DEATH({ QV_ASSERT(x == 4); }, "\\[x == 4\\] evaluates to false");
    EXPECT_DEATH({ QV_ASSERT_NOT_NULL(data); }, "\\[data\\] evaluates to NULL");
    EXPECT_DEATH({ QV_ASSERT_NULL(&x); }, "\\[&x\\] evaluates to not NULL");
    EXPECT_DEATH({ QV_ASSERT1(x > 5, x); }, "x > 5 \\(with x='3'\\) evaluates to false");
    EXPECT_DEATH({ QV_ASSERT_NOT_NULL1(data, x); }, "data \\(with x='3'\\) evaluates to NULL");
    EXPECT_DEATH({ QV_FATAL("Critical abort"); }, "\"Critical abort\"");
    // A check inside the library reports its own site and expression.
    char buffer[4];
    EXPECT_DEATH(StringA::floatToStr(1.0, buffer, buffer),
                 "string/str_class.cpp::StringTemplate<char>::floatToStr\\(\\)\n\"\\[end > first\\] evaluates to false\"");
}

TEST(AssertDeathTest, ComparisonText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(FailLessThan(),
                 "\\(lockLevel\\)<\\(16\\) \\(with lockLevel='16' and 16='16'\\) evaluates to false");
    double d = 0.5;
    EXPECT_DEATH({ QV_ASSERT_GE(d, 1.5); }, "\\(d\\)>=\\(1.5\\) \\(with d='0.5' and 1.5='1.5'\\)");
    bool flag = false;
    EXPECT_DEATH({ QV_ASSERT_EQ(flag, true); }, "with flag='false' and true='true'");
}

TEST(AssertDeathTest, WholeReportGoesToTheHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Except::fatalHandler = &EchoHandler;
            FailLessThan();
        },
        "LOCATION<line [0-9]+ of except/assert_test.cpp::\\{anonymous\\}::FailLessThan\\(\\)>\n"
        "MESSAGE<\\(lockLevel\\)<\\(16\\) \\(with lockLevel='16' and 16='16'\\) evaluates to false>\n"
        "REPORT<Fatal exception in line [0-9]+ of except/assert_test.cpp::\\{anonymous\\}::FailLessThan\\(\\)\n"
        "\"\\(lockLevel\\)<\\(16\\)");
    // The default handler prints the report under the title line.
    EXPECT_DEATH(FailLessThan(), "Fatal Error\nFatal exception in line [0-9]+ of except/assert_test.cpp");
}

TEST(AssertDeathTest, LongMessageIsCutTo9999)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string big(12000, 'k');
    Except::TFatalReport r(TCodeLocation("a/b", "f", 1), big.c_str());
    EXPECT_EQ(std::string(r.message).size(), 9999u);
    EXPECT_EQ(std::string(r.report), "Fatal exception in line 1 of a/b::f()\n\"" + big.substr(0, 9999) + "\"");
}

TEST(AssertDeathTest, ExitStatusIsNonZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ QV_FATAL("stop"); }, ::testing::KilledBySignal(SIGABRT), "stop");
}

TEST(AssertDeathTest, HandlerThatThrowsStillEndsTheProcess)
{
    QV_SKIP_WHEN_EMULATED("qemu prints a line of its own on standard error when the program aborts");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Except::fatalHandler = [](const Except::TFatalReport& r) {
                std::fprintf(stderr, "SEEN<%s>\n", r.message);
                throw std::runtime_error("log file gone");
            };
            try {
                QV_FATAL("first report");
            } catch (...) {
            }
            std::fprintf(stderr, "RAN ON\n");
        },
        ::testing::KilledBySignal(SIGABRT), "SEEN<first report>\n$");
}

TEST(AssertDeathTest, OnlyOneReportAndHandlerFailuresAreSkipped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A check that fails inside the handler is skipped; the report itself completes.
    EXPECT_DEATH(
        {
            Except::fatalHandler = [](const Except::TFatalReport& r) {
                QV_FATAL("second report");
                std::fprintf(stderr, "HANDLED<%s>\n", r.message);
            };
            QV_FATAL("first report");
        },
        "HANDLED<first report>");
}

TEST(AssertDeathTest, LosingThreadWaitsInsteadOfRunningOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // While the main thread's report runs, a second failing thread must not get past its check.
    EXPECT_DEATH(
        {
            static std::atomic<bool> secondPassed{false};
            Except::fatalHandler = [](const Except::TFatalReport&) {
                std::thread other([] {
                    QV_FATAL("from the other thread");
                    secondPassed = true;
                });
                other.detach();
                for (int i = 0; i < 50 && !secondPassed; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::fprintf(stderr, secondPassed ? "RAN ON\n" : "WAITED\n");
            };
            QV_FATAL("main report");
        },
        "WAITED");
}

TEST(AssertDeathTest, CheckDuringProcessExitIsStillReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit handler runs after the statics built later than it was registered are destroyed;
    // the report lock must outlive them.
    EXPECT_DEATH(
        {
            std::atexit([] {
                // Bounded: a lost report lock would park this thread for good.
                std::thread([] {
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                    std::_Exit(0);
                }).detach();
                QV_FATAL("check during exit");
            });
            System::ReportLock();
            std::exit(0);
        },
        "\"check during exit\"");
}

TEST(AssertClaim, ReportFatalWithoutClaimDoesNothing)
{
    // Not holding the claim: nothing is reported and the call returns.
    Except::ReportFatal(QV_HERE, "ignored");
    EXPECT_FALSE(System::reportingAssertion.load());
}

TEST(FatalHooks, TcpHooksDefaultToDoingNothing)
{
    ASSERT_TRUE(TCP::onException);
    ASSERT_TRUE(TCP::onUnknownException);
    EXPECT_NO_THROW(TCP::onException(QV_HERE, std::runtime_error("lost peer")));
    EXPECT_NO_THROW(TCP::onUnknownException(QV_HERE));
}

TEST(FatalHooks, LastErrorTextNamesTheCallersError)
{
    errno = ENOENT;
    EXPECT_STREQ(System::GetLastErrorText(), "No such file or directory");
    std::string other;
    std::thread t([&] {
        errno = EACCES;
        other = System::GetLastErrorText();
    });
    t.join();
    EXPECT_EQ(other, "Permission denied");
}
