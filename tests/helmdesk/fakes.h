// fakes.h - a screen that records what the console writes, and a link that records what it sends.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "helmdesk/console.h"
#include "helmdesk/screen.h"

namespace HelmdeskTest {

// Both recorders keep their text behind a mutex, so the code under test may write from one thread
// while the test reads from another. They do nothing else with it: the test sets the link's state
// by hand and later compares the recorded bytes.
class RecordingScreen : public Helmdesk::Screen {
public:
    explicit RecordingScreen(unsigned width = 79) : width(width) {}
    void Write(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        out += text;
    }
    void WriteError(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The line end is added here, whereas Write stores its text as given, so a test can match
        // carriage returns and prompts exactly.
        err += text + "\n";
    }
    unsigned Width() override { return width; }
    /// What was written since the last call.
    std::string Take()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(out, std::string());
    }
    std::string TakeError()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(err, std::string());
    }

    unsigned width;

private:
    std::mutex mutex;
    std::string out, err;
};

class RecordingLink : public Helmdesk::Link {
public:
    bool IsOpen() override { return open.load(); }
    bool Send(std::uint32_t channel, const Helmdesk::RemoteText& text) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Passing the length keeps zero bytes that a plain C string conversion would cut off.
        sent.emplace_back(channel, std::string(text.c_str(), text.Length()));
        // Sending succeeds even while open is false, so a caller that skips IsOpen still leaves a
        // record.
        return true;
    }
    void ConnectAsync() override { ++attempts; }
    bool IsAttempting() override { return false; }
    std::vector<std::pair<std::uint32_t, std::string>> Sent()
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Returns a copy and keeps the record, unlike Take, so expected lists grow over a test.
        return sent;
    }

    std::atomic<bool> open{false};
    std::atomic<int> attempts{0};

private:
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> sent;
};

class CountingCompletion : public Helmdesk::Completion {
public:
    void Set() override { ++count; }
    std::atomic<int> count{0};
};

} // namespace HelmdeskTest
