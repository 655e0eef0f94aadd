// user_folder.h - where the current user keeps documents.
//
// The documents folder is $XDG_DOCUMENTS_DIR when that is set and not empty, else
// $HOME/Documents. It is created (with missing parents) on first use, since many systems have
// none. Not for concurrent first use from several threads; never throws.
#pragma once

#include <string>

namespace Platform {

/// The documents folder with '/' separators, created when missing; empty text when neither
/// variable is set or the folder cannot be made.
std::u16string DocumentsFolder();

} // namespace Platform
