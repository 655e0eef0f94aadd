// logCapture.cpp - the catching forwarding hook (see logCapture.h).
#include "support/objects/logCapture.h"

#include <mutex>

namespace ObjectsTest {

namespace {
std::mutex lock; // the hook may be called from any thread that logs
LogCapture* active = nullptr;

void Catch(const Logging::IConnection*, const Logging::MessageType& type, const Logging::IEntity* entity,
           const StringTemplate<char>& text)
{
    std::lock_guard<std::mutex> guard(lock);
    if (active)
        active->records.push_back(LoggedRecord{type, entity, text.c_str()});
}
} // namespace

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> guard(lock);
    active = this;
    Logging::SetForwardHook(&Catch);
}

LogCapture::~LogCapture()
{
    Logging::SetForwardHook(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    active = nullptr;
}

std::vector<std::string> LogCapture::Texts() const
{
    std::vector<std::string> texts;
    for (const LoggedRecord& r : records)
        texts.push_back(r.text);
    return texts;
}

} // namespace ObjectsTest
