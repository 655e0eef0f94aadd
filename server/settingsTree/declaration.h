// declaration.h - the settings declaration file, "./config/declaration.xml" in the data folder:
// the descriptions of the tree's folders, commands and settings and the defaults an installation
// ships with, applied at the end of the tree's set-up and written back whole when it does not
// match the tree.
//
// The root element stands for the root folder; below it "context" (a sub-folder), "command" and
// "variable" (attributes name and default) elements name items of their parent's folder by name.
//
// Promises:
//   1. Every mismatch (an unknown name, a nameless element, a default the setting refuses) is
//      logged and makes ApplyDeclaration false; every other child is still applied and nothing
//      is undone. An element of another kind is logged and does not count as a mismatch.
//   2. A declared default goes through the setting's FromString, so it is clamped or refused
//      like any other text; accepted, it becomes the value and the default.
//   3. A declaration that cannot be read applies nothing and is not rewritten; a write-back that
//      fails is logged. Neither stops the start-up.
// Main thread only.
#pragma once

#include "include/io/xml.h"
#include "include/string/cli/item.h"

namespace Reflection {

/// Where the declaration is read and written: "./config/declaration.xml" unless a test moved it.
StringTemplate<char16_t>& DeclarationPath();

/// Applies the children of node to folder; true when every child could be applied.
bool ApplyDeclaration(const XML::Node& node, CLI::Folder& folder);
/// Adds to node one element per command, variable and sub-folder of folder, recursively.
void ExportFolder(XML::Node& node, const CLI::Folder& folder);
/// Writes the whole tree of the program interpreter to DeclarationPath(); throws the writer's
/// faults.
void ExportDeclaration();
/// Reads DeclarationPath() and applies it to the root; writes the tree back when it does not
/// match (promise 3).
void ApplyDeclarationFile();

} // namespace Reflection
