// clientProcess.h - the built vantor as a child process of a test: linked (or copied) into a
// run-time folder, started there with its arguments and environment additions, its output
// streams into files, and waited for with a bound. The destructor kills a child that still runs,
// so a failed test leaves no client behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace ClientTest {

/// The built program, linked (or copied) into folder as "vantor"; its path there.
inline std::filesystem::path InstallClientProgram(const std::filesystem::path& built, const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    std::error_code failed;
    std::filesystem::create_hard_link(built, folder / "vantor", failed);
    if (failed)
        std::filesystem::copy_file(built, folder / "vantor");
    return folder / "vantor";
}

class ClientProcess {
public:
    ClientProcess() = default;
    ~ClientProcess() { Kill(); }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    /// Starts program in folder with the arguments and these environment additions; standard
    /// output and standard error go to the two files. False when the start failed.
    bool Start(const std::filesystem::path& program, const std::filesystem::path& folder,
               const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::filesystem::path& output, const std::filesystem::path& errors)
    {
        std::vector<std::u16string> argv{u"vantor"};
        for (const std::string& a : arguments)
            argv.push_back(Platform::FromUtf8(a));
        return Platform::SpawnProcess(Platform::FromUtf8(program.string()), argv, Platform::FromUtf8(folder.string()),
                                      pid, environment,
                                      {Platform::FromUtf8(output.string()), Platform::FromUtf8(errors.string())});
    }
    /// Waits at most ms for the child's end; its exit status, or -1 when it still runs.
    int Wait(std::uint32_t ms)
    {
        std::int32_t status = -1;
        if (!Platform::WaitForChild(pid, ms, status))
            return -1;
        pid = 0;
        return status;
    }
    /// Asks the child to end (SIGTERM); false when there is none or the request failed.
    bool RequestEnd() { return pid > 0 && Platform::RequestChildEnd(pid); }
    /// Kills a child that still runs (before its folder goes).
    void Kill()
    {
        if (pid > 0)
            Platform::KillChild(pid);
        pid = 0;
    }

    std::int32_t pid = 0; ///< the running child, 0 for none
};

} // namespace ClientTest
