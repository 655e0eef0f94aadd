// declaration.cpp - reading, applying and writing the settings declaration.
#include "server/settingsTree/declaration.h"

#include "include/except/exception.h"
#include "include/string/cli/interpreter.h"
#include "shared/runtimeConfig/logging.h"

namespace Reflection {

namespace {

using Text = StringTemplate<char>;
using Logging::Severity;

constexpr Logging::MessageType mismatch{Severity::NonFatalError, 4};
constexpr Logging::MessageType common{Severity::Common, 0};

// Both characters split, so "\r\n" yields an empty piece between them, which DescriptionOf drops.
bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

/// The lines of text, each trimmed, empty ones dropped, joined by one line feed. The list is
/// kept for reuse between elements.
Text DescriptionOf(const Text& text)
{
    static Array<Text> lines;
    StringTemplate<char>::ExplodeCallback(&IsLineBreak, text.c_str(), lines);
    // For example, "  First.\r\n\r\n   Second. " becomes "First.\nSecond.", so the indentation and
    // blank lines of the XML do not reach the help text.
    Text joined;
    for (std::uint64_t i = 0; i < lines.Count(); ++i) {
        const Text line = lines[i].Trimmed();
        if (line.IsNotEmpty())
            joined = joined.IsEmpty() ? line : joined + "\n" + line;
    }
    return joined;
}

// Null means the attribute is absent, which differs from present but empty. The pointer leads into
// the node's own storage, so it must not be used after the node is gone.
const Text* Attribute(const XML::Node& node, const char* name)
{
    const XML::TAttribute* attribute = const_cast<XML::Node&>(node).attributes.Lookup(name);
    return attribute ? &attribute->value : nullptr;
}

void SetAttribute(XML::Node& node, const char* name, const Text& value)
{
    XML::TAttribute& attribute = node.attributes.Enter(name);
    attribute.name = name;
    attribute.value = value;
}

/// The description's text, or empty when the item has none.
Text DescriptionText(const CLI::NamedItem& item)
{
    return item.GetDescription() ? *item.GetDescription() : Text();
}

} // namespace

// Reading and writing the declaration both go through this path. It is returned by reference, so
// assigning to it redirects both. The default is relative to the working directory.
StringTemplate<char16_t>& DeclarationPath()
{
    static StringTemplate<char16_t> path(u"./config/declaration.xml");
    return path;
}

// Applies one node's children to the folder of the same level and recurses for each context. A bad
// entry is logged and skipped, and its siblings are still applied. False means that at least one
// entry did not fit the tree, which makes ApplyDeclarationFile write the file anew.
bool ApplyDeclaration(const XML::Node& node, CLI::Folder& folder)
{
    bool result = true;
    for (std::uint64_t i = 0; i < node.children.Count(); ++i) {
        const XML::Node& child = node.children[i];
        const Text* name = Attribute(child, "name");
        if (!name) {
            Logging::Log(mismatch, Text("Unable to retrieve name attribute of XML variable node in ") + folder.GetPath());
            result = false;
            continue;
        }
        const Text trimmed = child.text.Trimmed();
        if (child.name == "variable") {
            const std::shared_ptr<CLI::Variable> variable = folder.variables.Query(*name);
            if (!variable) {
                Logging::Log(mismatch, Text("Addressed variable '") + *name + "' does not exist in " + folder.GetPath());
                result = false;
                continue;
            }
            // An empty element text keeps the description the item already has.
            if (trimmed.IsNotEmpty())
                variable->SetDescription(DescriptionOf(trimmed));
            const Text* value = Attribute(child, "default");
            // A missing or empty default leaves both the value and its default as they are, so an
            // empty text cannot be declared through this attribute.
            if (value && value->IsNotEmpty()) {
                // The order matters: AdoptAsDefault copies the current value, so the value must be
                // set first. With default="24" a unit limit becomes 24 and then takes 24 as its
                // default. If the text is refused, the old default stays.
                if (variable->FromString(*value)) {
                    variable->AdoptAsDefault();
                } else {
                    Logging::Log(common, Text("Failed to set '") + *name + "' to '" + *value + "' in " + folder.GetPath());
                    result = false;
                }
            }
        } else if (child.name == "command") {
            const std::shared_ptr<CLI::Command> command = folder.commands.Query(*name);
            if (!command) {
                Logging::Log(common, Text("Addressed command '") + *name + "' does not exist in " + folder.GetPath());
                result = false;
                continue;
            }
            if (trimmed.IsNotEmpty())
                command->SetDescription(trimmed);
        } else if (child.name == "context") {
            const std::shared_ptr<CLI::Folder> sub = folder.folders.Query(*name);
            if (!sub) {
                Logging::Log(common, Text("Addressed context '") + *name + "' does not exist in " + folder.GetPath());
                result = false;
                continue;
            }
            if (trimmed.IsNotEmpty())
                sub->SetDescription(trimmed);
            // The call stands left of && so that it runs even when an earlier entry has failed;
            // the other way round, the whole subtree would be skipped.
            result = ApplyDeclaration(child, *sub) && result;
        } else {
            // An unknown element is only logged. It does not make the result false, so it does not
            // by itself cause a rewrite.
            Logging::Log(common, Text("Unexpected XML node type '") + child.name + "' found in " + folder.GetPath());
        }
    }
    return result;
}

// Writes the structure ApplyDeclaration reads, with the same element and attribute names; a change
// to one needs the same change in the other.
void ExportFolder(XML::Node& node, const CLI::Folder& folder)
{
    for (std::uint64_t i = 0; i < folder.commands.Count(); ++i) {
        XML::Node* child = XML::createIn(&node, "command", DescriptionText(*folder.commands[i]));
        SetAttribute(*child, "name", folder.commands[i]->GetName());
    }
    for (std::uint64_t i = 0; i < folder.variables.Count(); ++i) {
        const CLI::Variable& variable = *folder.variables[i];
        XML::Node* child = XML::createIn(&node, "variable", DescriptionText(variable));
        SetAttribute(*child, "name", variable.GetName());
        // The default is written, not the current value, so a setting changed during play does not
        // alter the declaration.
        SetAttribute(*child, "default", variable.GetDefaultText());
    }
    for (std::uint64_t i = 0; i < folder.folders.Count(); ++i) {
        XML::Node* child = XML::createIn(&node, "context", DescriptionText(*folder.folders[i]));
        SetAttribute(*child, "name", folder.folders[i]->GetName());
        ExportFolder(*child, *folder.folders[i]);
    }
}

void ExportDeclaration()
{
    XML::Container document;
    document.name = "declaration";
    document.encoding = 0;
    // The document is built from the live tree alone. Entries of the old file that match nothing
    // there are lost, and settings the file lacked are added.
    ExportFolder(document, *CLI::GetInterpreter().GetRoot());
    document.SaveToFile(DeclarationPath());
}

void ApplyDeclarationFile()
{
    XML::Container document;
    document.encoding = 0;
    try {
        document.LoadFromFile(DeclarationPath());
    } catch (const std::exception& fault) {
        Logging::Log({Severity::NonFatalError, 4}, Text("Unable to read the settings declaration: ") + fault.what());
        // Returning here also skips the export, so a file that could not be read is not
        // overwritten.
        return;
    }
    // A file of no entries (the root alone, or bytes the reader found no element in) applies
    // nothing: every help text is gone, which the operator must be able to see.
    if (document.children.Count() == 0)
        Logging::Log({Severity::NonFatalError, 4}, "The settings declaration '" + Text(DeclarationPath()) +
                                                       "' yielded no entry: no setting has a description or a "
                                                       "declared default");
    // With no children the loop never runs and the result is true, so an empty file is reported
    // above but not rewritten.
    if (ApplyDeclaration(document, *CLI::GetInterpreter().GetRoot()))
        return;
    // A failed write is only logged; whatever was applied to the tree stays in force.
    try {
        ExportDeclaration();
    } catch (const std::exception& fault) {
        Logging::Log({Severity::NonFatalError, 4}, Text("Unable to write the settings declaration: ") + fault.what());
    }
}

} // namespace Reflection
