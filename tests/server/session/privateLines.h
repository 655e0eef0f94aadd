// privateLines.h - the private refusals the log forwarded to a sender, from a mark on.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/server/sessionScene.h"

namespace OrdersTest {

/// Where the forwarded records stand now.
inline std::size_t Mark()
{
    const std::lock_guard<std::mutex> hold(SessionTest::SeenMutex());
    return SessionTest::SeenRecords().size();
}

/// The refusals (NonFatalError, kind 4, naming the sender) forwarded since the mark.
inline std::vector<std::string> PrivateSince(std::size_t mark)
{
    const std::lock_guard<std::mutex> hold(SessionTest::SeenMutex());
    std::vector<std::string> out;
    for (std::size_t i = mark; i < SessionTest::SeenRecords().size(); ++i) {
        const auto& r = SessionTest::SeenRecords()[i];
        if (r.namesClient && r.type.severity == Logging::Severity::NonFatalError && r.type.kind == 4)
            out.push_back(r.text);
    }
    return out;
}

} // namespace OrdersTest
