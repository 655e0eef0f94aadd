// consoleProcess.h - the built console program as a child of a test: in batch mode with its
// output in files, or interactive on a pseudo-terminal that the test types into and reads, as a
// person at a terminal would. Every wait is bounded; the destructor kills a child that still runs.
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

namespace HelmdeskTest {

/// The path of the built console program.
std::string ConsoleProgram();

/// One batch run: exit status, standard output and standard error.
struct BatchResult {
    int status = -1; ///< exit code; -1 when it did not end within the limit (it was killed)
    std::string output;
    std::string error;
};

/// Runs the program with arguments and waits up to ms for it to end.
BatchResult RunBatch(const std::vector<std::string>& arguments, int ms = 10000);

/// A started batch run that the test signals while it waits.
class BatchProcess {
public:
    explicit BatchProcess(const std::vector<std::string>& arguments);
    ~BatchProcess();
    bool Started() const { return pid > 0; }
    void Signal(int signal);
    BatchResult Wait(int ms = 10000);

private:
    int pid = -1;
    std::string folder;
};

/// The program on a pseudo-terminal of the given columns.
class TerminalProcess {
public:
    TerminalProcess(const std::vector<std::string>& arguments, unsigned short columns = 80);
    ~TerminalProcess();
    bool Started() const { return pid > 0; }

    /// Types bytes as keys.
    void Type(const std::string& bytes);
    /// Waits up to ms until the output since the start holds needle.
    bool WaitForOutput(const std::string& needle, int ms = 5000);
    /// Everything the program wrote so far (after reading what is waiting).
    std::string Output();
    /// The output from offset on (after reading what is waiting).
    std::string OutputFrom(std::size_t offset);
    void Signal(int signal);
    /// Waits up to ms for the end: the exit code, or -1 when it did not end (it is then killed).
    int WaitForExit(int ms = 5000);
    /// The terminal's settings now, as the program left them or set them.
    termios Settings() const;
    /// The settings the terminal had before the program started.
    const termios& SettingsBefore() const { return before; }

private:
    void Drain(int ms); ///< reads what the program wrote, waiting up to ms for the first bytes

    int pid = -1;
    int master = -1;
    int slave = -1; ///< kept open so the settings can be read after the program ends
    termios before{};
    std::string output;
};

/// Two termios records agree in every field a program sets.
bool SameSettings(const termios& a, const termios& b);

} // namespace HelmdeskTest
