// Shutdown and fatal errors: a close event ends the process with code 0 after the loop's end,
// other console events are left to the next handler, and a fatal report appends one
// time-stamped entry to "fatal.log" and shows the report under the server's title.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "include/except/code_location.h"
#include "server/program/shutdown.h"
#include "server/settings/startupState.h"
#include "support/temp_folder.h"

namespace {

TEST(ShutdownTest, OtherConsoleEventsAreLeftToTheNextHandler)
{
    EXPECT_FALSE(Server::OnConsoleControl(1)); // break
    EXPECT_FALSE(Server::OnConsoleControl(5)); // log-off
}

TEST(ShutdownDeathTest, ACloseEventEndsTheProcessWithCodeZeroOnceTheLoopHasEnded)
{
    for (std::uint32_t event : {0u, 2u, 6u}) {
        EXPECT_EXIT(
            {
                Server::LoopEnded().post(1); // the main loop's last pass is over
                Server::OnConsoleControl(event);
                std::_Exit(3); // not reached: the shutdown ends the process
            },
            testing::ExitedWithCode(0), "")
            << event;
    }
}

using FatalErrorTest = FileSystemTest::TempFolderTest;

/// In the child: two reports in folder, then exit code 3 when "fatal.log" holds both entries.
void ReportTwiceAndCount(const std::filesystem::path& folder)
{
    std::filesystem::current_path(folder);
    Server::OnFatalError(Except::TFatalReport(TCodeLocation("server/program/startup.cpp", "Server::Run", 7), "boom"));
    Server::OnFatalError(Except::TFatalReport(TCodeLocation("server/program/startup.cpp", "Server::Run", 8), "again"));
    std::ifstream in(folder / "fatal.log");
    std::string line;
    int entries = 0;
    int reports = 0;
    while (std::getline(in, line)) {
        entries += line.size() > 1 && line[0] == '[' && line.find("] Fatal exception in ") != std::string::npos;
        reports += line == "\"boom\"" || line == "\"again\"";
    }
    std::_Exit(entries == 2 && reports == 2 ? 3 : 4);
}

TEST_F(FatalErrorTest, ReportGoesToFatalLogAndStandardError)
{
    EXPECT_EXIT(ReportTwiceAndCount(root), testing::ExitedWithCode(3), "Quorvane Server Error");
}

} // namespace
