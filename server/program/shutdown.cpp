// shutdown.cpp - shutdown, console events and fatal errors.
#include "server/program/shutdown.h"

#include <cstring>

#include "include/general/system.h"
#include "include/general/thread.h"
#include "include/general/thread_system.h"
#include "include/io/log.h"
#include "include/string/conversion.h"
#include "platform/clock.h"
#include "platform/console_signal.h"
#include "platform/local_time.h"
#include "platform/os.h"
#include "server/services/aiProcess.h"
#include "server/sessionState/networkState.h"
#include "server/services/udpBroadcast.h"
#include "server/services/remoteControl.h"
#include "include/net/server.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Server {

namespace {

// Set when a shutdown begins, not when it is complete; read and written under the mutex in
// Shutdown.
std::atomic<bool> shutdownDone{false};

void WriteLogOnly(const char* text)
{
    Logging::Write({Logging::Severity::Uncommon, 0}, text, nullptr, nullptr);
}

/// Takes one console signal after another and hands it to the console handler.
class ConsoleSignalThread : public System::ThreadObject {
public:
    void ThreadMain() override
    {
        for (;;) {
            const Platform::ConsoleEvent event = Platform::WaitConsoleSignal();
            // In test mode any signal ends the process at once with code 0, ahead of the event
            // filter and without the orderly shutdown.
            if (RuntimeConfig::testMode.load())
                Platform::EndProcess(0);
            OnConsoleControl(static_cast<std::uint32_t>(event));
        }
    }
};

} // namespace

// The mutex is held through the whole teardown, so a second caller waits and then finds the flag
// set. Pass true only from the main loop's own thread, and only once LoopEnded is set: another
// thread may be waiting for that event with the mutex held.
void Shutdown(bool fromMainLoop)
{
    static System::Mutex shutdownMutex;
    shutdownMutex.lock();
    if (shutdownDone.load()) {
        shutdownMutex.unlock();
        return;
    }
    shutdownDone.store(true);
    // Another thread must stop the loop and wait for it, or the teardown below would pull the
    // session and the objects from under a running pass.
    if (!fromMainLoop) {
        System::shuttingDown.store(true);
        LoopEnded().waitUninterruptible();
    }
    WriteLogOnly("Closing down");
    Network::sessionServer().EndService();
    if (Settings::GetValues().enableAI)
        AIProcess::Stop();
    Objects::ClearStatics();
    UDPBroadCast::Stop();
    RemoteControl::End();
    WriteLogOnly("Terminating process");
    // Logging stops last, so that the steps above can still write their lines.
    Logging::Stop();
    shutdownMutex.unlock();
    Platform::EndProcess(0);
}

bool OnConsoleControl(std::uint32_t event)
{
    // Other events are reported as not handled, and nothing is shut down.
    if (event != 0 && event != 2 && event != 6)
        return false;
    Logging::Log({Logging::Severity::Uncommon, 0}, "Received close event. Terminating");
    Shutdown(false);
    return true;
}

void OnFatalError(const Except::TFatalReport& report)
{
    const char* text = report.report;

    char stamp[128] = {};
    Platform::FormatLocalTime(Platform::CalendarSeconds(), "[%Y %B %d. %H:%M:%S] ", stamp, sizeof stamp);
    {
        // The inner scope destroys the log object before the later steps run. Only this file gets
        // the time stamp; the other outputs receive the bare text.
        LogFile fatalLog(u"fatal.log", false, true);
        fatalLog.Log((StringTemplate<char>(stamp) + text).c_str());
    }
    Logging::Write({Logging::Severity::SystemFatal, 5}, text, nullptr, nullptr);
    // Raised before the message is shown, so the main loop starts no further pass in the meantime.
    System::shuttingDown.store(true);
    ShowMessage("Quorvane Server Error", StringTemplate<char>(text), false);
    Platform::WriteStdErr(text, std::strlen(text));
    Platform::WriteStdErr("\n", 1);
}

void StartConsoleSignalThread()
{
    // Lives until the process ends and is never joined: it waits in sigwait for good.
    static ConsoleSignalThread* thread = new ConsoleSignalThread;
    // The object is created once, but Start runs on every call, so call this function a single
    // time.
    thread->Start();
}

} // namespace Server
