// logCapture.h - catches the game-log records that the shared game code writes with Log and
// LogEntity, through the log's forwarding hook, for the tests of the object model.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared/runtimeConfig/logging.h"

namespace ObjectsTest {

/// One record as the forwarding hook saw it.
struct LoggedRecord {
    Logging::MessageType type;             ///< severity and kind
    const Logging::IEntity* entity = nullptr; ///< the entity the record is about, or null
    std::string text;                      ///< the message
};

/// Installs the catching hook for its lifetime (and removes it afterwards); one at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// The texts of the records, in order.
    std::vector<std::string> Texts() const;

    std::vector<LoggedRecord> records; ///< every record since the capture began
};

/// How many of the captured texts hold part.
inline std::size_t CountLogged(const LogCapture& log, const std::string& part)
{
    std::size_t n = 0;
    for (const std::string& t : log.Texts())
        n += t.find(part) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace ObjectsTest
