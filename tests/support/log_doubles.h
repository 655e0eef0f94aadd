// log_doubles.h - stand-ins for what the game log reads of entities, factions and connections,
// a console that collects the log's lines, and readers of the log file.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/runtimeConfig/log_subjects.h"
#include "shared/runtimeConfig/logging.h"

namespace LogTest {

/// A faction with a fixed id and name.
class Faction final : public Logging::IFaction {
public:
    Faction(TUniqueID id, std::string name) : id(id), name(std::move(name)) {}
    TUniqueID GetID() const override { return id; }
    StringTemplate<char> GetName() const override { return StringTemplate<char>(name.c_str()); }

    TUniqueID id;
    std::string name;
};

/// An entity with a type name, id, owner and location text.
class Entity : public Logging::IEntity {
public:
    StringTemplate<char> GetTypeName() const override { return StringTemplate<char>(typeName.c_str()); }
    TUniqueID GetID() const override { return id; }
    std::shared_ptr<const Logging::IFaction> GetOwner() const override { return owner; }
    StringTemplate<char> GetLocationText() const override { return StringTemplate<char>(location.c_str()); }

    std::string typeName = "Tank";
    TUniqueID id;
    std::shared_ptr<const Faction> owner;
    std::string location = "(1234,-2)";
};

/// A session record with a fixed text.
class ClientRecord final : public Logging::IClientRecord {
public:
    explicit ClientRecord(std::string text) : text(std::move(text)) {}
    StringTemplate<char> ToString() const override { return StringTemplate<char>(text.c_str()); }
    std::string text;
};

/// A connection with an address and, optionally, a session record.
class Connection : public Logging::IConnection {
public:
    std::shared_ptr<const Logging::IClientRecord> GetClientRecord() const override { return record; }
    StringTemplate<char> GetAddressText() const override { return StringTemplate<char>(address.c_str()); }

    std::string address = "127.0.0.1:40123";
    std::shared_ptr<const ClientRecord> record;
};

/// An id whose first bytes are given (the rest zero).
inline TUniqueID Id(std::initializer_list<unsigned char> head)
{
    TUniqueID id;
    std::size_t i = 0;
    for (unsigned char b : head)
        id.bytes[i++] = b;
    return id;
}

/// The console lines the log printed since the last Reset.
class Console {
public:
    static Console& Instance()
    {
        static Console console;
        return console;
    }
    static void Collect(const char* line)
    {
        Console& c = Instance();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.lines.emplace_back(line);
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    /// Waits (at most timeoutMs) until at least n lines arrived; the lines then.
    std::vector<std::string> WaitFor(std::size_t n, int timeoutMs = 10000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::vector<std::string> now = Lines();
            if (now.size() >= n || std::chrono::steady_clock::now() >= until)
                return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

/// The lines of a text (LF ends a line; a last piece without LF is returned too).
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        out.push_back(line);
    return out;
}

/// The TAB-separated fields of a line.
inline std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

inline const char* headerLine = "Sig.\tTime\tRound\tPhase\tClientName\tIP\tEntityType\tEntityID\tOwnerID\tLocation\tMessage";

/// The message texts of records read from a game log (anything with text and severity fields),
/// of every record or of those of one severity.
template <class Record> std::vector<std::string> TextsOf(const std::vector<Record>& records, const char* severity = nullptr)
{
    std::vector<std::string> out;
    for (const Record& r : records)
        if (!severity || r.severity == severity)
            out.push_back(r.text);
    return out;
}

} // namespace LogTest
