// serverWatch.cpp - the information-service connection of the seat's server watch.
#include "tools/ai_seat/serverWatch.h"

#include <memory>
#include <string>

#include "include/net/client.h"

namespace Seat {

// The thread member is declared last, so both flags are initialised before Run reads them.
ServerWatch::ServerWatch(std::uint16_t basePort) : thread([this, basePort] { Run(basePort); }) {}

ServerWatch::~ServerWatch()
{
    stop = true;
    thread.join();
}

void ServerWatch::Run(std::uint16_t basePort)
{
    const std::string address = "127.0.0.1:" + std::to_string(basePort);
    std::unique_ptr<TCP::Client> client;
    // Starts as if the service had just answered, so a server never reached also gets the full two
    // seconds.
    auto lastUp = std::chrono::steady_clock::now();
    while (!stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (client && client->IsConnected()) {
            lastUp = now;
        } else {
            // An ended connection is replaced by a new client on every attempt.
            client = std::make_unique<TCP::Client>();
            client->unhandledPackageHandler = [](std::uint32_t, std::uint32_t, TCP::Peer*) {};
            if (client->Connect(StringTemplate<char>(address.c_str()))) {
                lastUp = now;
            } else if (now - lastUp > goneAfter) {
                // Run returns after setting this and nothing clears it, so the answer cannot
                // change back.
                gone = true; // promise 1: for good
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace Seat
