// user_folder.cpp - the documents folder from the environment, made component by component.
#include "platform/user_folder.h"


#include "platform/files.h"
#include "platform/thread.h"

namespace Platform {

namespace {

// Creates path and each missing parent; true when path is a folder afterwards.
bool MakeFolders(const std::u16string& path)
{
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != u'/')
            continue;
        const std::u16string part = path.substr(0, pos);
        if (QueryPath(part) == PathKind::Folder)
            continue;
        bool exists = false;
        if (!MakeFolder(part, exists) && !exists)
            return false;
    }
    return QueryPath(path) == PathKind::Folder;
}

} // namespace

std::u16string DocumentsFolder()
{
    try {
        std::u16string path;
        const char* documents = EnvironmentValue("XDG_DOCUMENTS_DIR");
        if (documents && *documents) {
            path = FromUtf8(documents);
        } else {
            const char* home = EnvironmentValue("HOME");
            if (!home || !*home)
                return std::u16string();
            path = FromUtf8(home);
            if (path.back() != u'/')
                path += u'/';
            path += u"Documents";
        }
        for (char16_t& c : path)
            if (c == u'\\')
                c = u'/';
        while (path.size() > 1 && path.back() == u'/')
            path.pop_back();
        return MakeFolders(path) ? path : std::u16string();
    } catch (...) {
        return std::u16string(); // out of memory for the path text
    }
}

} // namespace Platform
