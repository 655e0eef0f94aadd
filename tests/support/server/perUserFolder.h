// perUserFolder.h - points the documents folder (XDG_DOCUMENTS_DIR) at a test's own folder and
// sets the server's per-user folder inside it; the old variable comes back at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared/runtimeConfig/runtimeConfig.h"

namespace ServerTest {

class PerUserFolder {
public:
    explicit PerUserFolder(const std::filesystem::path& documents)
    {
        if (const char* old = std::getenv("XDG_DOCUMENTS_DIR"))
            saved = old, had = true;
        std::filesystem::create_directories(documents);
        ::setenv("XDG_DOCUMENTS_DIR", documents.string().c_str(), 1);
        RuntimeConfig::InitConfigDir("server");
    }
    ~PerUserFolder()
    {
        if (had)
            ::setenv("XDG_DOCUMENTS_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_DOCUMENTS_DIR");
    }
    PerUserFolder(const PerUserFolder&) = delete;
    PerUserFolder& operator=(const PerUserFolder&) = delete;

private:
    std::string saved;
    bool had = false;
};

} // namespace ServerTest
