// fatal.h - the one fatal-error report a process can make, and the lock that guards it.
//
// A failed assertion claims the report with System::BeginAssertionReport, builds its text and
// calls Except::ReportFatal, which hands a TFatalReport to Except::fatalHandler and then ends the
// process. Only the first claim wins; the claim is never released.
#pragma once

#include <cstddef>
#include <functional>
#include <exception>

#include "include/except/code_location.h"

template <class T> class StringTemplate;

namespace System {
class RecursiveMutex;
}

namespace Except {

/// The record handed to the fatal-error handler.
struct TFatalReport {
    char location[512];  ///< copy of the site text
    char message[10000]; ///< at most 9999 characters of the message
    char report[11000];  ///< "Fatal exception in <location>\n\"<message>\""

    TFatalReport(const TCodeLocation& where, const char* text); ///< a zero-terminated message
    TFatalReport(const TCodeLocation& where, const char* text, std::size_t length); ///< length characters of text
};

using FatalHandler = void (*)(const TFatalReport&);

/// Called with the report; the process ends when it returns. Default: System::ShowFatalError.
extern FatalHandler fatalHandler;

/// Hands the report to fatalHandler and ends the process, but only on the thread that holds the
/// report claim; elsewhere it does nothing.
void ReportFatal(const TCodeLocation& where, const char* message);
void ReportFatal(const TCodeLocation& where, const StringTemplate<char>& message);

/// Called by an assertion site whose claim failed. On the reporting thread itself (a check that
/// fails inside the handler) it returns so the handler can finish; any other thread waits here
/// for the process to end instead of running on past its failed check.
void OnReportNotClaimed();

} // namespace Except

namespace System {

/// Claims the one fatal report for the calling thread; false when another report runs or ran.
bool BeginAssertionReport();

/// The report lock (built on first use, never destroyed).
RecursiveMutex& ReportLock();

/// Default fatal handler: the report goes to standard error under the title "Fatal Error".
void ShowFatalError(const Except::TFatalReport& report);

/// The system's text for the calling thread's last error, in a per-thread 512-character buffer.
const char* GetLastErrorText();

} // namespace System

namespace TCP {

/// Receives exceptions caught where the TCP library joins or dissolves threads and peers.
extern std::function<void(const TCodeLocation&, const std::exception&)> onException;
/// Receives anything else caught there.
extern std::function<void(const TCodeLocation&)> onUnknownException;

} // namespace TCP
