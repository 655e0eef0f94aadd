// fatal.cpp - report claim, report record and the default handler.
#include "include/except/fatal.h"

#include <cstdio>
#include <cstring>

#include "include/general/system.h"
#include "include/general/thread_system.h"
#include "include/string/str_class.h"
#include "platform/os.h"

namespace Except {

TFatalReport::TFatalReport(const TCodeLocation& where, const char* text)
    : TFatalReport(where, text, text ? std::strlen(text) : 0)
{
}

TFatalReport::TFatalReport(const TCodeLocation& where, const char* text, std::size_t length)
{
    std::memcpy(location, where.text, sizeof location);
    location[sizeof location - 1] = 0;
    std::size_t n = length < sizeof message - 1 ? length : sizeof message - 1;
    if (n)
        std::memcpy(message, text, n);
    message[n] = 0;
    std::snprintf(report, sizeof report, "Fatal exception in %s\n\"%s\"", location, message);
}

FatalHandler fatalHandler = &System::ShowFatalError;

static void Deliver(const TFatalReport& report)
{
    // The process ends after the report even when the handler fails with an exception: letting
    // it unwind into the failed check would run on with the report claimed for good.
    try {
        if (fatalHandler)
            fatalHandler(report);
    } catch (...) {
    }
    Platform::AbortProcess();
}

void ReportFatal(const TCodeLocation& where, const char* message)
{
    if (!System::ReportLock().isHeldByCaller())
        return;
    Deliver(TFatalReport(where, message ? message : ""));
}

void ReportFatal(const TCodeLocation& where, const StringTemplate<char>& message)
{
    if (!System::ReportLock().isHeldByCaller())
        return;
    Deliver(TFatalReport(where, message.c_str(), message.length));
}

void OnReportNotClaimed()
{
    if (System::ReportLock().isHeldByCaller())
        return; // a check inside the handler: skip it and let the report finish
    Platform::ParkForever();
}

} // namespace Except

namespace System {

RecursiveMutex& ReportLock()
{
    // Never destroyed: a thread still running while the process exits (pools stop waiting for
    // their threads at shutdown) may fail a check after the statics are gone.
    static RecursiveMutex* const lock = new RecursiveMutex;
    return *lock;
}

bool BeginAssertionReport()
{
    RecursiveMutex& lock = ReportLock();
    if (!lock.tryLock())
        return false;
    if (!reportingAssertion.load()) {
        reportingAssertion.store(true);
        return true;
    }
    lock.unlock();
    return false;
}

void ShowFatalError(const Except::TFatalReport& report)
{
    static const char title[] = "Fatal Error\n";
    Platform::WriteStdErr(title, sizeof title - 1);
    Platform::WriteStdErr(report.report, std::strlen(report.report));
    Platform::WriteStdErr("\n", 1);
}

const char* GetLastErrorText()
{
    thread_local char buffer[512];
    return Platform::LastErrorText(buffer, sizeof buffer);
}

} // namespace System

namespace TCP {

static void NoOp(const TCodeLocation&, const std::exception&) {}
static void NoOpUnknown(const TCodeLocation&) {}

std::function<void(const TCodeLocation&, const std::exception&)> onException = &NoOp;
std::function<void(const TCodeLocation&)> onUnknownException = &NoOpUnknown;

} // namespace TCP
