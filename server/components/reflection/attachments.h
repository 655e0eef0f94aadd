// attachments.h - what the settings tree hangs on its folders to tell the settings files which
// folders they hold.
//
// A folder whose settings belong to "config/server.ini" carries a PersistenceAttachment; a folder
// whose settings live in a file of their own carries a FileReferenceAttachment, which is also a
// PersistenceAttachment, so a reader that treats the two differently tests for the file reference
// first. Folders without either (/Factions, the folders the start-up adds) never reach a file.
// Found by a checked downcast of CLI::Folder::attachment.
#pragma once

#include <memory>

#include "include/string/cli/item.h"
#include "include/string/str_class.h"

namespace Reflection::Variable {

/// The folder's settings belong to the server's settings file, one section per folder.
class PersistenceAttachment : public CLI::Attachable {};

/// The folder's settings live in a file of their own: folder text + "/" + the variable's value +
/// ".ini" ("config/planets/LushGreen.ini").
class FileReferenceAttachment : public PersistenceAttachment {
public:
    FileReferenceAttachment(std::shared_ptr<CLI::Variable> variable, const StringTemplate<char>& folder)
        : variable(std::move(variable)), folder(folder) {}

    std::shared_ptr<CLI::Variable> variable; ///< the setting whose value names the file
    StringTemplate<char> folder;             ///< the folder holding the files ("config/planets")
};

} // namespace Reflection::Variable
