// gameRun.cpp - the run read from outside: /proc, game logs, world files, settings files; the
// seat tool as a child.
#include "support/server/gameRun.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "shared/kelmite/kelmite.h"
#include "support/log_doubles.h"
#include "support/remoteControl/listeners.h"
#include "support/temp_folder.h"

namespace E2ETest {

namespace {

/// The parts of a text between zero bytes (a command line, an environment).
std::vector<std::string> SplitAtZeros(const std::string& text)
{
    // The kernel ends every argument of a command line with a zero byte, so "a", zero, "b", zero
    // gives "a" and "b" with no empty part at the end. Two zeros in a row do give an empty part,
    // which keeps empty arguments in their place.
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t zero = text.find('\0', from);
        const std::size_t end = zero == std::string::npos ? text.size() : zero;
        out.push_back(text.substr(from, end - from));
        // Without a closing zero, end is the size of the text and from ends up one past it. The
        // loop condition must therefore stay a "less than", not an "unequal".
        from = end + 1;
    }
    return out;
}

/// The fields after the command name of /proc/<pid>/stat: state first, then the parent's id.
std::vector<std::string> StatFields(std::int32_t pid)
{
    const std::string stat = FileSystemTest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')'); // the command name may hold blanks and parentheses
    std::vector<std::string> out;
    // A text without a closing parenthesis gives no fields. Callers take the empty result as "no
    // such process" and have to check the size before they index.
    if (close == std::string::npos)
        return out;
    // For "12 (a) b) S 7 ..." the text after the last parenthesis is " S 7 ...", so field 0 is "S"
    // and field 1 is the parent's id "7".
    std::istringstream fields(stat.substr(close + 1));
    std::string f;
    while (fields >> f)
        out.push_back(f);
    return out;
}

/// True when a file mapped into the process passes isProgram: its program file is one of them, also
/// when an emulator runs it (which maps the program's file as the kernel does), while
/// /proc/<pid>/exe and the command line then name the emulator.
bool MapsProgram(std::int32_t pid, const std::function<bool(const fs::path&)>& isProgram)
{
    std::istringstream maps(FileSystemTest::ReadFile("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the rest of the line from its first slash, blanks included. Anonymous
        // mappings and entries such as "[heap]" have no slash and are passed over, while mapped
        // libraries are tested like the program file.
        const std::size_t path = line.find('/');
        if (path != std::string::npos && isProgram(fs::path(line.substr(path))))
            return true;
    }
    return false;
}

// The caller must make sure that four bytes exist at the offset. The highest byte is taken first:
// 10 02 00 00 (hex) becomes 0x00000210, which is 528. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended into the upper bits.
std::uint32_t Le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

/// One chunk of a world file: its id and where its data lie in the file's bytes.
struct ChunkSpan {
    std::string id;
    // An offset from the start of the file, not from the enclosing list, so that nested chunks
    // index the same bytes.
    std::size_t data = 0;
    std::size_t size = 0;
};

/// The chunks in [from, end) of bytes; false when a chunk announces more than is there.
bool Chunks(const std::string& bytes, std::size_t from, std::size_t end, std::vector<ChunkSpan>& out)
{
    while (from < end) {
        // A rest too short for the id and the size is an error. The check also keeps the
        // subtraction below from wrapping, because c.data is then at most end.
        if (end - from < 8)
            return false;
        ChunkSpan c{bytes.substr(from, 4), from + 8, Le32(bytes, from + 4)};
        if (c.size > end - c.data)
            return false;
        // Chunks found before a fault stay in out, so a caller must look at the result before it
        // uses the list.
        out.push_back(c);
        // Data of odd size are followed by one padding byte that the size does not count: a chunk
        // at 8 with 3 bytes has its data at 16 and the next chunk at 20. If the padding is absent
        // at the very end, from passes end by one and the loop still ends with success.
        from = c.data + c.size + (c.size & 1);
    }
    return true;
}

/// The value of a hexadecimal digit; -1 for another character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/// The address bytes of a table's "address:port" text, in network order (the kernel writes each
/// 32-bit word in host, little-endian, order); empty when the text is no address.
std::vector<unsigned char> AddressBytes(const std::string& endpoint)
{
    const std::string hex = endpoint.substr(0, endpoint.find(':'));
    std::vector<unsigned char> out;
    // Eight digits are an IPv4 address, 32 an IPv6 address. Callers tell the two apart by the 4 or
    // 16 bytes they get.
    if (hex.size() != 8 && hex.size() != 32)
        return out;
    // Each word of eight digits is read from its last byte to its first: "0100007F" gives 7F, 00,
    // 00, 01, which is 127.0.0.1. The words themselves keep their order.
    for (std::size_t word = 0; word < hex.size(); word += 8)
        for (std::size_t b = 4; b-- > 0;) {
            const int high = HexDigit(hex[word + 2 * b]);
            const int low = HexDigit(hex[word + 2 * b + 1]);
            // One bad digit discards the whole address, so a partly read one never reaches the
            // checks.
            if (high < 0 || low < 0)
                return {};
            out.push_back(static_cast<unsigned char>(high << 4 | low));
        }
    return out;
}

/// The class whose help text the comment block holds (the texts are wrapped at blanks).
int PersistenceIn(const std::string& comments)
{
    // The position in this table plus one is the returned class, so the order matters. The search
    // is for the exact text, which works only because ReadWrittenSettings joins the wrapped
    // comment lines with single blanks.
    static const std::array<const char*, 4> texts = {
        "Loaded from configuration each time the server is restarted. Not written to savegames.",
        "Written to savegames and applied during loading, but overridden by settings found in configuration files "
        "afterwards.",
        "Written to savegames and restored from there, overriding any settings found in configuration files. May be "
        "changed by the server during runtime.",
        "Written to savegames and restored from there, but cannot be altered once a game has started."};
    for (std::size_t k = 0; k < texts.size(); ++k)
        if (comments.find(texts[k]) != std::string::npos)
            return static_cast<int>(k) + 1;
    return 0;
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // At least one other character exists here, so the search from the end always finds a
    // position.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

// ---------------------------------------------------------------- processes

std::vector<std::int32_t> RunningProcesses()
{
    std::vector<std::int32_t> out;
    std::error_code ec;
    // The error code overloads end the walk instead of throwing when the folder cannot be read.
    // The result is a snapshot: a listed process may be gone by the time a caller looks at it.
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names made wholly of digits are processes; /proc also holds entries such as "self"
        // and "meminfo".
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(static_cast<std::int32_t>(std::strtol(name.c_str(), nullptr, 10)));
    }
    // The numeric order carries over to ProcessesOfProgram and ChildProcesses, so a caller that
    // takes the first match gets the lowest process id.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::int32_t> ProcessesOfProgram(const fs::path& exe)
{
    std::vector<std::int32_t> out;
    // The whole path is compared as text, without resolving links, so exe must be spelled as the
    // kernel lists it in the maps.
    for (std::int32_t id : RunningProcesses())
        if (MapsProgram(id, [&](const fs::path& file) { return file == exe; }))
            out.push_back(id);
    return out;
}

std::vector<std::int32_t> ChildProcesses(std::int32_t pid)
{
    std::vector<std::int32_t> out;
    for (std::int32_t id : RunningProcesses()) {
        const std::vector<std::string> f = StatFields(id);
        // Field 0 is the state and field 1 the parent's id. A zombie still has a stat entry until
        // its parent reaps it, but it no longer runs and is left out.
        if (f.size() > 1 && f[0] != "Z" && f[1] == std::to_string(pid))
            out.push_back(id);
    }
    return out;
}

std::int32_t ChildOfProgram(std::int32_t parent, const std::string& fileName)
{
    // Only the file name counts here, whatever the folder. A child that was forked but has not yet
    // executed its program still maps its parent's files, so it is not found under its own name
    // until then.
    for (std::int32_t child : ChildProcesses(parent))
        if (MapsProgram(child, [&](const fs::path& file) { return file.filename() == fileName; }))
            return child;
    return 0;
}

std::int32_t WaitForAnotherProcess(const std::function<std::int32_t()>& find, std::int32_t old, int ms)
{
    std::int32_t found = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The search runs at least once, even with ms of 0, and finding old counts as finding nothing.
    // With old of 0 any process will do. The result is therefore either a new id or 0, never old.
    while ((found = find()) == 0 || found == old) {
        if (std::chrono::steady_clock::now() > end)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return found;
}

std::vector<std::string> CommandLineOf(std::int32_t pid)
{
    return SplitAtZeros(FileSystemTest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline"));
}

std::string CommandTextOf(std::int32_t pid)
{
    // Every argument is followed by a blank, the last one too: "a" and "b" become "a b ".
    // Arguments that hold blanks cannot be told apart in this text; CommandLineOf keeps them
    // separate.
    std::string out;
    for (const std::string& part : CommandLineOf(pid))
        out += part + " ";
    return out;
}

std::optional<std::string> EnvironmentValue(std::int32_t pid, const std::string& name)
{
    // The equals sign belongs to the prefix, so that asking for "HOME" does not match
    // "HOMEPAGE=x". A variable that is set but empty gives an empty string, an absent one nullopt.
    const std::string prefix = name + "=";
    for (const std::string& entry : SplitAtZeros(FileSystemTest::ReadFile("/proc/" + std::to_string(pid) + "/environ")))
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return entry.substr(prefix.size());
    return std::nullopt;
}

std::vector<fs::path> OpenFiles(std::int32_t pid, const std::string& prefix, const std::string& suffix)
{
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // A descriptor may be closed between the listing and the reading of its link. Its error
        // goes into a variable of its own, because an error in ec would end the walk over the
        // remaining descriptors.
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(it->path(), unreadable);
        const std::string name = target.filename().string();
        // The length check keeps prefix and suffix from sharing characters and the subtraction for
        // the suffix from wrapping. A file that is open through two descriptors is listed twice.
        if (!unreadable && name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(target);
    }
    return out;
}

bool ProcessRuns(std::int32_t pid)
{
    const std::vector<std::string> f = StatFields(pid);
    // A zombie counts as ended, although its id stays taken until it is reaped.
    return !f.empty() && f[0] != "Z";
}

// ---------------------------------------------------------------- sockets

std::vector<ProcessSocket> SocketsOf(const std::vector<std::int32_t>& pids)
{
    // The kernel's tables name a socket's inode but no process, so the two are joined over the
    // inode. When several of the processes share a socket, it is listed once, under the last of
    // them in pids.
    std::map<std::string, std::int32_t> owner; // socket inode -> process
    for (std::int32_t pid : pids)
        for (const std::string& inode : RemoteControlTest::SocketInodesOf(pid))
            owner[inode] = pid;
    std::vector<ProcessSocket> out;
    // The tables are read after the inodes, so a socket opened in between has no owner here and is
    // left out, as are the sockets of other processes.
    for (const RemoteControlTest::KernelSocket& k : RemoteControlTest::KernelTables({"tcp", "tcp6", "udp", "udp6"})) {
        const auto found = owner.find(k.inode);
        if (found != owner.end())
            out.push_back({found->second, k.table, k.local, k.remote, k.state});
    }
    return out;
}

bool IsLoopbackEndpoint(const std::string& endpoint)
{
    const std::vector<unsigned char> a = AddressBytes(endpoint);
    if (a.size() == 4)
        return a[0] == 127;
    if (a.size() != 16)
        return false;
    const bool zeros10 = std::all_of(a.begin(), a.begin() + 10, [](unsigned char b) { return b == 0; });
    // Twelve zero bytes leave the IPv6 form, where only ::1 is loopback: three more zeros, then a
    // 1.
    if (zeros10 && a[10] == 0 && a[11] == 0)
        return std::all_of(a.begin() + 12, a.begin() + 15, [](unsigned char b) { return b == 0; }) && a[15] == 1;
    return zeros10 && a[10] == 0xFF && a[11] == 0xFF && a[12] == 127; // an IPv4-mapped loopback address
}

bool IsUnspecifiedEndpoint(const std::string& endpoint)
{
    const std::vector<unsigned char> a = AddressBytes(endpoint);
    // The check for empty is needed because all_of is true for an empty range; a text that is no
    // address would otherwise pass as unspecified. The port plays no part.
    return !a.empty() && std::all_of(a.begin(), a.end(), [](unsigned char b) { return b == 0; });
}

std::vector<std::string> OffLoopback(const std::vector<ProcessSocket>& sockets)
{
    std::vector<std::string> out;
    for (const ProcessSocket& s : sockets) {
        const bool udp = s.table.rfind("udp", 0) == 0;
        // State 0A is a listening TCP socket. UDP has no such state, so the local address of a UDP
        // socket is always checked.
        const bool listens = udp || s.state == "0A";
        // A socket without a peer shows an all-zero remote address, which is no contact with
        // another host. A remote text that cannot be read counts as a peer off loopback and is
        // reported.
        const bool peer = !IsUnspecifiedEndpoint(s.remote);
        if ((listens && !IsLoopbackEndpoint(s.local)) || (peer && !IsLoopbackEndpoint(s.remote)))
            out.push_back("process " + std::to_string(s.pid) + " " + s.table + " " + s.local + " -> " + s.remote +
                          " state " + s.state);
    }
    return out;
}

// ---------------------------------------------------------------- game logs

std::vector<LogRecord> ReadLogRecords(const fs::path& log)
{
    std::vector<LogRecord> out;
    const std::vector<std::string> lines = LogTest::SplitLines(FileSystemTest::ReadFile(log));
    for (std::size_t i = 1; i < lines.size(); ++i) { // line 0: the column names
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> f = LogTest::Fields(line);
        // Lines with another number of fields are passed over, such as a last line still being
        // written. The record keeps the third to fifth fields and the last one.
        if (f.size() == 11)
            out.push_back({f[2], f[3], f[4], f[10]});
    }
    return out;
}

std::vector<std::string> LogMessagesOf(const fs::path& log)
{
    std::vector<std::string> out;
    for (const LogRecord& r : ReadLogRecords(log))
        out.push_back(r.message);
    return out;
}

bool WaitForMessage(const fs::path& log, const std::string& message, int ms, std::size_t count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The whole log is read again in each pass, and count means all equal messages since the log's
    // start, not since the call. To wait for a further one, pass the earlier number plus one. The
    // log is checked before the time, so ms of 0 still looks once.
    for (;;) {
        const std::vector<std::string> messages = LogMessagesOf(log);
        if (static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message)) >= count)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string FactionOf(const std::string& client)
{
    // Without a colon, find gives npos and the whole text is the result.
    return client.substr(0, client.find(':'));
}

std::vector<fs::path> ClientLogs(const fs::path& documents)
{
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path clients = documents / "My Games" / "Quorvane" / "client";
    // A folder that does not exist yet sets ec and gives an empty list, not an exception.
    for (auto it = fs::recursive_directory_iterator(clients, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("client_", 0) == 0 && it->path().extension() == ".log")
            out.push_back(it->path());
    }
    // The order is that of the paths, not of the times the logs were written.
    std::sort(out.begin(), out.end());
    return out;
}

void ReportClientLogs(const std::vector<fs::path>& documents, std::size_t lines)
{
    for (const fs::path& folder : documents)
        for (const fs::path& log : ClientLogs(folder)) {
            const std::vector<std::string> messages = LogMessagesOf(log);
            std::cerr << "client log " << log << " (end):\n";
            // The comparison comes before the subtraction, which would wrap for a short log. With
            // 40 messages and 25 lines the output starts at index 15; with 10 messages it starts
            // at 0.
            for (std::size_t i = messages.size() > lines ? messages.size() - lines : 0; i < messages.size(); ++i)
                std::cerr << "  " << messages[i] << "\n";
        }
}

// ---------------------------------------------------------------- world files and settings

SnapshotFacts ReadSnapshot(const fs::path& file)
{
    // An empty fault marks a readable snapshot. On a fault, the facts read up to that point stay
    // filled in, so a caller has to check fault first.
    SnapshotFacts facts;
    const std::string bytes = FileSystemTest::ReadFile(file);
    if (bytes.size() < 8 || bytes.compare(0, 4, "RIFF") != 0) {
        facts.fault = "no RIFF header";
        return facts;
    }
    std::vector<ChunkSpan> top;
    // The chunks begin right after the size field; there is no form type at offset 8 as in a
    // standard RIFF file. The announced size is checked first, so that Chunks never gets an end
    // beyond the bytes. Bytes after the announced end are ignored.
    if (Le32(bytes, 4) > bytes.size() - 8 || !Chunks(bytes, 8, 8 + Le32(bytes, 4), top)) {
        facts.fault = "a chunk runs past the end of the file";
        return facts;
    }
    // A group is a NAME holding its tag, then its LIST: the world's tag is 0x0001, a faction's 0x1401.
    bool world = false;
    // Stopping one short of the end keeps top[i + 1] valid. After a group the next step lands on
    // its LIST, which is no NAME and is skipped.
    for (std::size_t i = 0; i + 1 < top.size(); ++i) {
        // The tag is little-endian, so its low byte 01 comes first and the high byte tells the
        // groups apart: 01 00 is the world, 01 14 a faction. The size is tested before the tag's
        // bytes are read.
        if (top[i].id != "NAME" || top[i].size != 2 || bytes[top[i].data] != 1 || top[i + 1].id != "LIST")
            continue;
        const char tag = bytes[top[i].data + 1];
        if (tag != 0 && tag != 0x14)
            continue;
        std::vector<ChunkSpan> group;
        if (!Chunks(bytes, top[i + 1].data, top[i + 1].data + top[i + 1].size, group)) {
            facts.fault = "a group's chunks run past their list";
            return facts;
        }
        if (tag == 0x14) {
            SnapshotFacts::Faction f;
            for (const ChunkSpan& c : group) {
                f.nexus = f.nexus || c.id == "NEXU";
                // The size must match exactly, since it is also the number of bytes copied into
                // the token. A chunk of another size leaves the token as it was.
                if (c.id == "ACTK" && c.size == sizeof f.token.bytes)
                    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(c.data), c.size, f.token.bytes);
                f.kelmite = f.kelmite || c.id == "TFGI";
                // The units lie one after another as raw structures, so the data size divided by
                // the structure's size is their number; a remainder is dropped.
                if (c.id == "TECH")
                    f.kelmiteUnits = c.size / sizeof(Kelmites::Kelmite);
            }
            facts.factions.push_back(f);
            continue;
        }
        if (world)
            continue; // the first world group counts
        world = true;
        bool round = false;
        bool settings = false;
        for (const ChunkSpan& c : group) {
            // The data are two 32-bit numbers, the round and then the sub-round: 07 00 00 00 00 00
            // 00 00 is round 7, sub-round 0.
            if (c.id == "RNDN" && c.size == 8) {
                facts.round = Le32(bytes, c.data);
                facts.subRound = Le32(bytes, c.data + 4);
                round = true;
            } else if (c.id == "VARC") {
                std::istringstream lines(bytes.substr(c.data, c.size));
                std::string line;
                while (std::getline(lines, line)) {
                    // Each line is a name, a tab and a value. Only the first tab separates, so
                    // further tabs stay in the value, and a line without a tab is a name with an
                    // empty value.
                    const std::size_t tab = line.find('\t');
                    if (!line.empty())
                        facts.settings.emplace_back(line.substr(0, tab),
                                                    tab == std::string::npos ? std::string() : line.substr(tab + 1));
                }
                // The chunk's presence is what counts: an empty one is valid and gives no
                // settings.
                settings = true;
            }
        }
        if (!round || !settings)
            facts.fault = "the world group lacks \"RNDN\" or \"VARC\"";
    }
    if (!world)
        facts.fault = "no world group";
    return facts;
}

std::map<std::uint32_t, SnapshotFacts> ReadSnapshots(const std::vector<fs::path>& series,
                                                     std::vector<std::string>& faults)
{
    std::map<std::uint32_t, SnapshotFacts> out;
    // The series has to be given with the newest file first. Going backwards lets a newer file
    // replace an older one of the same round in the map.
    for (auto file = series.rbegin(); file != series.rend(); ++file) { // the oldest first
        std::error_code ec;
        // A gap in the series is no fault; only a file that exists but does not read is one. New
        // faults are appended to those already in the list.
        if (!fs::exists(*file, ec))
            continue;
        SnapshotFacts facts = ReadSnapshot(*file);
        if (facts.fault.empty())
            out[facts.round] = std::move(facts);
        else
            faults.push_back(file->string() + ": " + facts.fault);
    }
    return out;
}

std::vector<WrittenSetting> ReadWrittenSettings(const fs::path& file, const std::string& folder)
{
    std::vector<WrittenSetting> out;
    std::vector<std::string> sections; // the open sections, one per tab of indentation
    std::string comments;              // the comment block above the next entry
    for (const std::string& raw : LogTest::SplitLines(FileSystemTest::ReadFile(file))) {
        // The number of leading tabs is the nesting depth. A line of tabs alone gets 0, which has
        // no effect because it is skipped as empty below.
        const std::size_t depth = raw.find_first_not_of('\t') == std::string::npos ? 0 : raw.find_first_not_of('\t');
        const std::string line = Trimmed(raw);
        if (line.empty())
            continue;
        if (line[0] == ';') {
            // Wrapped comment lines are joined with one blank each, so that PersistenceIn can find
            // a help text that spans several lines. Empty lines do not end the block.
            comments += (comments.empty() ? "" : " ") + Trimmed(line.substr(1));
            continue;
        }
        // Sections deeper than this line are closed, and the minimum keeps resize from adding
        // empty names: with "a" and "b" open, a line with one tab leaves "a", and a line with
        // three tabs leaves both.
        sections.resize(std::min(sections.size(), depth));
        if (line.front() == '[' && line.back() == ']') {
            sections.push_back(line.substr(1, line.size() - 2));
        } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
            // The path joins folder, open sections and name with slashes: folder "f", section "a"
            // and name "x" give "f/a/x", an empty folder gives "a/x". Only the first equals sign
            // of the line separates, so the value may hold more.
            std::string path = folder;
            for (const std::string& s : sections)
                path += (path.empty() ? "" : "/") + s;
            path += (path.empty() ? "" : "/") + Trimmed(line.substr(0, equals));
            out.push_back({path, PersistenceIn(comments), Trimmed(line.substr(equals + 1))});
        }
        // A comment block belongs to the one line below it. A section header uses it up as well,
        // so that its text is not taken for the first entry's.
        comments.clear();
    }
    return out;
}

// ---------------------------------------------------------------- the seat tool

bool SeatProcess::Start(const fs::path& seatProgram, const fs::path& seatFolder, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment)
{
    // Neither Wait nor Kill resets pid, so an object that has started a seat refuses every further
    // start, also after that seat has ended.
    if (pid > 0)
        return false;
    folder = seatFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The first argument is the program itself, as usual for argv; the caller's arguments follow
    // it.
    std::vector<std::u16string> argv{Platform::FromUtf8(seatProgram.string())};
    for (const std::string& a : arguments)
        argv.push_back(Platform::FromUtf8(a));
    if (!Platform::SpawnProcess(argv.front(), argv, Platform::FromUtf8(folder.string()), pid, environment,
                                {Platform::FromUtf8(Output().string()), Platform::FromUtf8(Errors().string())}))
        pid = 0;
    return pid > 0;
}

bool SeatProcess::Start(const fs::path& seatProgram, std::uint16_t basePort, const fs::path& vantor,
                        const fs::path& seatFolder, const std::vector<std::string>& extra, const fs::path& userFolder)
{
    // This is tested here as well as in the other Start, so that a refused call does not change
    // the documents folder of the seat already started.
    if (pid > 0)
        return false;
    documents = userFolder.empty() ? seatFolder / "documents" : userFolder;
    std::error_code ec;
    fs::create_directories(documents, ec);
    std::vector<std::string> arguments{"-p", std::to_string(basePort), "--vantor", vantor.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The documents folder is handed over through the environment, which gives each seat its own
    // user files unless the caller names a shared userFolder.
    return Start(seatProgram, seatFolder, arguments,
                 {"XDG_DOCUMENTS_DIR=" + documents.string(), std::string(Platform::loopbackOnlyVariable) + "=1"});
}

std::int32_t SeatProcess::ClientProcess() const
{
    // The lookup is skipped once the seat has ended, because its process id may by then belong to
    // another process. Of several children, the one with the lowest id is returned.
    const std::vector<std::int32_t> children = pid > 0 && !Ended() ? ChildProcesses(pid) : std::vector<std::int32_t>{};
    return children.empty() ? 0 : children.front();
}

std::string SeatProcess::OutputText() const
{
    return FileSystemTest::ReadFile(Output());
}

std::string SeatProcess::ErrorText() const
{
    return FileSystemTest::ReadFile(Errors());
}

bool SeatProcess::RequestEnd()
{
    // This only asks for the end and does not wait for it; Wait collects the exit status. The
    // result is false when the seat never started or has already ended.
    return pid > 0 && !Ended() && Platform::RequestChildEnd(pid);
}

int SeatProcess::Wait(std::uint32_t ms)
{
    // A seat that has already ended is not waited for again and its stored status is returned. A
    // wait that fails gives -1.
    if (pid > 0 && !Ended() && !Platform::WaitForChild(pid, ms, status))
        status = -1;
    return status;
}

void SeatProcess::Kill()
{
    if (pid <= 0 || Ended())
        return;
    // The children must be looked up and killed before the seat: once it is gone, they have
    // another parent and ChildProcesses(pid) no longer finds them.
    for (std::int32_t child : ChildProcesses(pid))
        Platform::SendKillSignal(child); // the seat's child: the seat reaps it, or init once the seat is gone
    Platform::KillChild(pid);
    // This is 137, the usual form of 128 plus the signal number for a process ended by SIGKILL.
    status = 128 + 9;
}

} // namespace E2ETest
