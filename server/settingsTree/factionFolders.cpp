// factionFolders.cpp - the faction folders, their variables and the faction commands.
#include "server/settingsTree/factionFolders.h"

#include "include/string/conversion.h"
#include "server/settingsTree/variable.h"
#include "server/sessionState/networkState.h"
#include "server/sessionState/client.h"
#include "shared/runtimeConfig/log_subjects.h"
#include "shared/runtimeConfig/logging.h"

namespace Reflection {

// Keeps one folder per live faction below factionsFolder and carries out the commands that work on
// factions. UpdateFactionFolders first removes the folders whose attached id finds no faction,
// then passes the remaining work to CreateFactionFolder, which skips factions that already have a
// folder. The id in a folder's attachment is the link back to the faction: Terminate reads it from
// the executing folder. CreateTerminateCommand has to run before the folders are made, since a
// folder takes the shared command only at its creation.
std::shared_ptr<CLI::Folder> factionsFolder;

namespace FactionCommands {

std::shared_ptr<CLI::Command> terminateCommand;

namespace {

using Text = StringTemplate<char>;
using Logging::Severity;

constexpr Logging::MessageType commandError{Severity::NonFatalError, 6};

char Lower(char c)
{
    // Only A to Z are folded; other bytes, such as those of an accented letter in UTF-8, must
    // match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// part occurs in text, each pair of characters compared in lower case.
bool ContainsNoCase(const Text& text, const Text& part)
{
    if (part.Length() > text.Length())
        return false;
    // For a text of 5 characters and a part of 3, at takes 0, 1 and 2, so at + i stays inside the
    // text. An empty part would match at once; FindFactions returns before that.
    for (std::uint64_t at = 0; at + part.Length() <= text.Length(); ++at) {
        std::uint64_t i = 0;
        while (i < part.Length() && Lower(text.c_str()[at + i]) == Lower(part.c_str()[i]))
            ++i;
        if (i == part.Length())
            return true;
    }
    return false;
}

void Output(const Objects::Faction& faction)
{
    CLI::OutputHook()(faction.GetName() + " - " + faction.GetID().ToString());
}

} // namespace

Text Name::ToString() const
{
    // The weak pointer does not keep a gone faction alive; the locked one holds it while its name
    // is read.
    const std::shared_ptr<Objects::Faction> f = faction.lock();
    return f ? f->GetName() : Text("<null>");
}

Text Client::ToString() const
{
    const std::shared_ptr<Objects::Faction> f = faction.lock();
    if (!f)
        return "<null>";
    const std::shared_ptr<Network::Client> client = Network::FindClient(f);
    if (!client)
        return "offline";
    const std::shared_ptr<TCP::Peer> peer = client->peer.lock();
    if (!peer)
        return "offline";
    return Network::PeerToString(peer.get(), true);
}

void CreateTerminateCommand()
{
    terminateCommand = std::make_shared<CLI::Command>(CLI::Command::Name("terminate reason"), &Terminate,
                                                      CLI::completeNone);
    terminateCommand->SetDescription(
        "Terminates this faction and all of its destructible units. If the local faction is the Nexus faction, then "
        "it'll lose all its units but won't be deleted. Unless you have some backup savegame, this operation is "
        "irreversible. Don't use this on live ");
}

void Terminate(const Text& given)
{
    // All faction folders share one command object, so the folder the statement runs in is what
    // tells which faction is meant.
    const std::shared_ptr<CLI::Folder> folder = CLI::GetInterpreter().GetExecutingFolder();
    const auto attachment = folder ? AttachmentOf<Variable::FactionAttachment>(*folder) : nullptr;
    if (!attachment) {
        Logging::Log(commandError, "Error: This folder is not a faction folder");
        return;
    }
    const Text reason = given.Trimmed();
    if (reason.IsEmpty()) {
        Logging::Log(commandError, "Error: No reason given");
        return;
    }
    // The folder may be older than the last update. If its faction is gone, the update below
    // removes this very folder, which the local pointer keeps valid until the return.
    const std::shared_ptr<Objects::Faction> faction = Objects::Faction::Find(attachment->id);
    if (!faction) {
        Logging::Log(commandError, "Error: Faction no longer exists");
        UpdateFactionFolders();
        return;
    }
    Logging::Log({Severity::FactionFatal, 2},
                 Text("Terminating ") + Objects::DescribeFaction(faction.get()) + " (" + reason + ")");
    faction->Terminate();
    if (const std::shared_ptr<Network::Client> client = Network::FindClient(faction))
        client->SendGameProgress(true, Text());
}

void ListFactions(const Text&)
{
    Objects::ForEachFaction([](const std::shared_ptr<Objects::Faction>& faction) { Output(*faction); });
}

void FindFactions(const Text& given)
{
    const Text text = given;
    if (text.IsEmpty())
        return;
    Objects::ForEachFaction([&text](const std::shared_ptr<Objects::Faction>& faction) {
        if (ContainsNoCase(faction->GetName(), text))
            Output(*faction);
    });
}

} // namespace FactionCommands

void UpdateFactionFolders()
{
    if (!factionsFolder)
        return;
    CLI::Interpreter& cli = CLI::GetInterpreter();
    std::uint64_t at = 0;
    while (at < factionsFolder->folders.Count()) {
        // This copy of the pointer keeps the folder alive for the log line and for RemoveFolder.
        const std::shared_ptr<CLI::Folder> folder = factionsFolder->folders[at];
        const auto attachment = AttachmentOf<Variable::FactionAttachment>(*folder);
        if (attachment && Objects::Faction::Find(attachment->id)) {
            ++at;
            continue;
        }
        if (!attachment)
            Logging::Log({Logging::Severity::NonFatalError, 6},
                         StringTemplate<char>("Found faction folder '") + folder->GetName() + "' without attachment");
        cli.RemoveFolder(folder); // the table closes the gap: look at the same position again
    }
    Objects::ForEachFaction(&CreateFactionFolder);
}

void CreateFactionFolder(const std::shared_ptr<Objects::Faction>& faction)
{
    if (!factionsFolder || !faction)
        return;
    const TUniqueID id = faction->GetID();
    // The 16 id bytes give 32 digits, and this name is the key by which an existing folder is
    // recognised.
    const StringTemplate<char> name = Bin2Str<16>(id.bytes);
    if (factionsFolder->folders.Query(name))
        return;
    const std::shared_ptr<CLI::Folder> folder = factionsFolder->GetOrCreateFolder(name);
    // Without the attachment, the next UpdateFactionFolders would log the folder and remove it.
    folder->attachment = std::make_shared<Variable::FactionAttachment>(id);
    // A folder made while the command is still empty stays without it, because later calls return
    // at the name check above.
    if (FactionCommands::terminateCommand)
        folder->commands.Set("terminate", FactionCommands::terminateCommand);
    folder->SetVariable(std::make_shared<FactionCommands::Name>(faction));
    folder->SetVariable(std::make_shared<FactionCommands::Client>(faction));
}

} // namespace Reflection
