// fatal.cpp - the quit flag and the fatal-error handler.
#include "client/fatal.h"

#include "include/io/log.h"
#include "include/string/conversion.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Client {

std::atomic<bool>& QuitFlag()
{
    static std::atomic<bool> quit{false};
    return quit;
}

void OnFatalError(const Except::TFatalReport& report)
{
    // Without a valid per-user folder ConfigFile would report again from inside this report.
    if (RuntimeConfig::configDir().IsValidLocation()) {
        LogFile fatalLog(RuntimeConfig::ConfigFile(u"fatal.log"), false, true);
        fatalLog.Log(StringTemplate<char>(report.report), true);
    }
    QuitFlag().store(true);
    Logging::Write({Logging::Severity::SystemFatal, 0}, report.report, nullptr, nullptr);
    ShowMessage("error", StringTemplate<char>(report.report), true);
}

} // namespace Client
