// keepAlive.h - keeps a scripted client connected through a long game: the server drops a peer
// that has sent nothing for 30 seconds, so a thread sends the keep-alive signal every few
// seconds until the keeper is destroyed (before the client).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/session/scriptedClient.h"

namespace SessionTest {

class KeepAlive {
public:
    explicit KeepAlive(ScriptedClient& client, std::chrono::milliseconds every = std::chrono::seconds(5))
        : thread([this, &client, every] {
              std::unique_lock<std::mutex> hold(mutex);
              while (!stop.wait_for(hold, every, [this] { return ended; }))
                  client.Signal(Protocol::Signal::keepAlive);
          })
    {
    }
    ~KeepAlive()
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            ended = true;
        }
        stop.notify_one();
        thread.join();
    }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    std::mutex mutex;
    std::condition_variable stop;
    bool ended = false;
    std::thread thread; ///< last: it starts once the rest is there
};

} // namespace SessionTest
