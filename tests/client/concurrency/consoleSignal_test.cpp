// consoleSignal_test.cpp - a console signal reaches the client's signal thread, which sets the
// quit flag that the main thread reads.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/fatal.h"
#include "client/startup.h"
#include "platform/console_signal.h"

TEST(ClientConsoleSignal, SigtermSetsTheQuitFlag)
{
    // The signal stays pending for the thread: it is blocked here before the thread starts.
    ASSERT_TRUE(Platform::BlockConsoleSignals());
    Client::QuitFlag().store(false);
    Client::StartConsoleSignalThread();
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Client::QuitFlag().load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Client::QuitFlag().load());
}
