// test_child.cpp - a small child program that the process tests start.
//
// The first argument picks the behaviour; the program works in its current folder:
//   args      writes its own name and every further argument, one per line, to "args.txt";
//   files     writes what each of its open file descriptors names to "files.txt";
//   exit      appends a line to "starts.txt" and exits at once;
//   wait      appends to "starts.txt", writes "ready" and sleeps until SIGTERM ends it;
//   stubborn  ignores SIGTERM, writes "ready" and sleeps;
//   speak     writes "to output" to standard output, "to error" to standard error, exits with 3.
// Sleeping children end by themselves after 30 seconds, so a failed test leaves none behind.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void Mark(const char* file, bool append)
{
    std::ofstream out(file, append ? std::ios::app : std::ios::trunc);
    out << "start\n";
}

void SleepAWhile()
{
    for (int i = 0; i < 300; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        std::ofstream out("args.txt", std::ios::trunc);
        out << argv[0] << '\n';
        for (int i = 2; i < argc; ++i)
            out << argv[i] << '\n';
        return 0;
    }
    if (mode == "files") {
        std::vector<std::string> targets;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
            targets.push_back(std::filesystem::read_symlink(e.path(), ec).string());
        std::ofstream out("files.txt", std::ios::trunc);
        for (const auto& t : targets)
            out << t << '\n';
        return 0;
    }
    if (mode == "exit") {
        Mark("starts.txt", true);
        return 0;
    }
    if (mode == "wait") {
        Mark("starts.txt", true);
        Mark("ready", false);
        SleepAWhile();
        return 0;
    }
    if (mode == "stubborn") {
        std::signal(SIGTERM, SIG_IGN);
        Mark("ready", false);
        SleepAWhile();
        return 0;
    }
    if (mode == "speak") {
        std::fputs("to output\n", stdout);
        std::fputs("to error\n", stderr);
        return 3;
    }
    return 2;
}
