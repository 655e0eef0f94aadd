// exit_recorder.cpp - stands in the AI program's place for the played-game tests: how the server's
// AI player ended is seen by the server alone (its parent), so this program takes the place of
// the client program, runs the real one ("<own path>.bin") in the current folder with the same
// arguments and environment, passes a console signal on to it as SIGTERM, and when it ends
// appends "<its process id> <exit status>" to "<own path>.ends" and exits with that status
// (128 plus the signal for a killed client, as a shell reports it).
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_watch.h"
#include "platform/console_signal.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that the signals reach only the waiting thread below.
    Platform::BlockConsoleSignals();
    const std::string self = Platform::ExecutablePath();
    if (self.empty())
        return 1;
    std::vector<std::u16string> arguments{Platform::FromUtf8(self + ".bin")};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Platform::FromUtf8(argv[i]));
    Platform::ChildWatch watch;
    std::int32_t pid = 0;
    std::int32_t status = -1;
    if (!watch.Run(arguments.front(), arguments, u".", pid, status))
        return 1;
    {
        std::ofstream ends(self + ".ends", std::ios::app);
        ends << pid << ' ' << status << '\n';
    }
    Platform::EndProcess(status < 0 ? 1 : status);
}
