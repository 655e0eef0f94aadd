// monitoredProcess.cpp - the watched child process.
#include "include/general/monitoredProcess.h"

#include <string>

#include "include/filesystem/folder.h"
#include "include/timer/timer.h"
#include "platform/process.h"

namespace {

constexpr std::uint32_t politeEndMs = 2000; ///< wait after SIGTERM before SIGKILL

std::u16string Native(const StringW& s)
{
    return std::u16string(s.data, s.length);
}

} // namespace

MonitoredProcess::MonitoredProcess() : lastCheck(Timer::GetTicks()) {}

// One pass in which quote holds the open quote character, or 0 outside a section. The text a "b c"
// d yields three arguments, the second with its quotes still on.
std::vector<StringW> MonitoredProcess::SplitArguments(const StringW& text)
{
    std::vector<StringW> out;
    std::u16string current;
    bool inArgument = false;
    char16_t quote = 0;
    for (std::uint64_t i = 0; i < text.length; ++i) {
        const char16_t c = text.data[i];
        if (quote == 0 && (c == u' ' || c == u'\t')) {
            if (inArgument)
                out.emplace_back(current.data(), current.size());
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        current += c;
        // Takes the next character along unexamined, so an escaped blank or quote changes no
        // state. A backslash at the very end stands alone.
        if (c == u'\\' && i + 1 < text.length) {
            current += text.data[++i];
        } else if (quote == 0 && (c == u'\'' || c == u'"')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        }
    }
    // The last argument has no separator after it; an unclosed quote also ends here.
    if (inArgument)
        out.emplace_back(current.data(), current.size());
    return out;
}

bool MonitoredProcess::Start(const StringW& folder, const StringW& program, const StringW& arguments,
                             bool console)
{
    // The old child ends even if the lookups below fail. Stop also clears isStarted, which Restart
    // demands.
    Stop();
    FileSystem::Folder place;
    if (!place.ChangeTo(folder))
        return false;
    FileSystem::Entry entry;
    if (!place.FindFile(program, entry, true) || entry.isFolder)
        return false;
    commandLine = ((u"\"" + program) + u"\" ") + arguments;
    executable = entry.location;
    workingFolder = place.GetLocation();
    newConsole = console;
    argumentVector = SplitArguments(arguments);
    argumentVector.insert(argumentVector.begin(), program);
    return Restart();
}

bool MonitoredProcess::Restart()
{
    QV_ASSERT(!isStarted);
    if (isStarted)
        return false;
    // Set before the spawn, so a failed start still counts as started and Update retries it.
    isStarted = true;
    std::vector<std::u16string> argv;
    argv.reserve(argumentVector.size());
    for (const StringW& a : argumentVector)
        argv.push_back(Native(a));
    return Platform::SpawnProcess(Native(executable), argv, Native(workingFolder), processId, environment);
}

bool MonitoredProcess::IsRunning()
{
    if (!isStarted)
        return false;
    // An ended child leaves isStarted set, which is how Update tells that a restart is due.
    if (Platform::ChildIsRunning(processId))
        return true;
    processId = 0; // reaped: the id may soon name another process
    return false;
}

void MonitoredProcess::Update()
{
    if (System::Timer::SecondsSince(lastCheck) <= 1.0f)
        return;
    if (IsRunning()) {
        lastCheck = Timer::GetTicks();
        return;
    }
    // Remembered because isStarted has to be cleared before Restart will accept the call.
    const bool wasStarted = isStarted;
    processId = 0;
    isStarted = false;
    if (wasStarted) {
        Restart();
        // Stamped whether or not the start worked, so a failing program is not retried on every
        // tick.
        lastCheck = Timer::GetTicks();
    }
}

void MonitoredProcess::Stop()
{
    if (!isStarted)
        return;
    // Cleared first, so a later Update will not bring the child back.
    isStarted = false;
    // IsRunning has already collected the child, so there is nothing to signal.
    if (processId == 0)
        return;
    Platform::RequestChildEnd(processId);
    if (!Platform::WaitForChild(processId, politeEndMs))
        Platform::KillChild(processId);
    processId = 0;
}
