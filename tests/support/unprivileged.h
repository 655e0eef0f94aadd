// unprivileged.h - file access as an unprivileged user for the tests of permission faults.
#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

namespace FileSystemTest {

/// While it lives, this thread opens files as an unprivileged user, so that permission bits hold
/// even when the tests run as root (whose file access ignores them otherwise).
class UnprivilegedFileAccess {
public:
    UnprivilegedFileAccess() : privileged(geteuid() == 0)
    {
        if (privileged)
            setfsuid(65534);
    }
    ~UnprivilegedFileAccess()
    {
        if (privileged)
            setfsuid(0);
    }
    UnprivilegedFileAccess(const UnprivilegedFileAccess&) = delete;
    UnprivilegedFileAccess& operator=(const UnprivilegedFileAccess&) = delete;

private:
    bool privileged;
};

} // namespace FileSystemTest
