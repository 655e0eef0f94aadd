// logic_stub.cpp - stands in for the Kelmite logic program in the logic link's tests.
//
// Each start appends one record to the file named by QV_LOGIC_STUB_RECORD: a line "start" + its
// process id, a line "arg " + each argument (its own name first), a line "env " + each variable
// of its environment, then "end". It connects to 127.0.0.1 at the port of its first argument,
// greets with the version tag, and appends "greeted" once the hello is queued; it ends when the
// link closes the connection (appending "eof"), or by itself after 30 seconds, so a failed test
// leaves nothing running. It ignores SIGTERM: a link that stops its program without closing the
// connection first has it killed 2000 ms later, and no "eof" shows.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "include/net/client.h"
#include "include/net/network.h"
#include "shared/kelmiteProtocol/messages.h"

extern char** environ;

namespace {

void Append(const std::string& line)
{
    const char* path = std::getenv("QV_LOGIC_STUB_RECORD");
    if (!path)
        return;
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    {
        std::string record = "start " + std::to_string(::getpid()) + '\n';
        for (int i = 0; i < argc; ++i)
            record += std::string("arg ") + argv[i] + '\n';
        for (char** e = environ; *e; ++e)
            record += std::string("env ") + *e + '\n';
        record += "end";
        Append(record);
    }
    if (argc < 2)
        return 1;
    ::signal(SIGTERM, SIG_IGN);
    TCP::InitNetwork();
    std::atomic<bool> ended{false};
    TCP::Client client;
    client.eventHandler = [&](std::uint32_t event, TCP::Peer*) {
        if (event == TCP::ConnectionClosed || event == TCP::ConnectionLost)
            ended.store(true);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool connected = false;
    // The link may still be opening its service when the program starts.
    while (!connected && std::chrono::steady_clock::now() < deadline) {
        connected = client.Connect(StringTemplate<char>("127.0.0.1:") + StringTemplate<char>(argv[1]));
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected)
        return 2;
    ended.store(false);
    if (client.SendObject(KelmiteProtocol::Channel::hello, KelmiteProtocol::Hello(KelmiteProtocol::versionTag), 0))
        Append("greeted " + std::to_string(::getpid()));
    while (!ended.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Append("eof " + std::to_string(::getpid()));
    return 0;
}
