// seatProcess.h - the built seat tool (tools/ai_seat) as a child of a test: its arguments, its
// environment additions, its standard output and standard error in files of a folder of its
// own. Every wait is bounded; the destructor kills a seat that still runs (its client program
// then quits on its own when it loses its server, or by the seat's end).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_folder.h"

#ifndef QV_AI_SEAT_PATH
#error "QV_AI_SEAT_PATH names the built seat tool"
#endif

namespace E2ETest {

class SeatProcess {
public:
    /// Starts the seat in folder (created) with the arguments and "NAME=value" environment additions.
    SeatProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {})
        : out(folder / "stdout.txt"), err(folder / "stderr.txt")
    {
        std::filesystem::create_directories(folder);
        std::vector<std::u16string> argv{Platform::FromUtf8(QV_AI_SEAT_PATH)};
        for (const std::string& a : arguments)
            argv.push_back(Platform::FromUtf8(a));
        if (!Platform::SpawnProcess(argv.front(), argv, Platform::FromUtf8(folder.string()), pid, environment,
                                    {Platform::FromUtf8(out.string()), Platform::FromUtf8(err.string())}))
            pid = 0;
    }
    ~SeatProcess()
    {
        if (pid != 0 && status < 0) {
            Platform::KillChild(pid);
            Platform::WaitForChild(pid, 10000, status);
        }
    }
    SeatProcess(const SeatProcess&) = delete;
    SeatProcess& operator=(const SeatProcess&) = delete;

    bool Started() const { return pid != 0; }
    std::int32_t ProcessId() const { return pid; }
    /// The exit status once the seat has ended within ms (128 + the signal that ended it), else -1.
    int Wait(int ms)
    {
        if (pid != 0 && status < 0 && !Platform::WaitForChild(pid, static_cast<std::uint32_t>(ms), status))
            status = -1;
        return status;
    }
    /// SIGTERM, which the seat passes on to its client program.
    bool RequestEnd() const { return pid != 0 && Platform::RequestChildEnd(pid); }
    std::string Output() const { return FileSystemTest::ReadFile(out); }
    std::string Errors() const { return FileSystemTest::ReadFile(err); }

private:
    std::filesystem::path out, err;
    std::int32_t pid = 0;
    std::int32_t status = -1;
};

} // namespace E2ETest
