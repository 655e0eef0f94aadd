// factionFolders.h - the per-faction folders below /Factions and the faction commands: each
// faction's folder (named by its id as 32 lower-case hexadecimal digits) with the shared
// "terminate" command and the read-only variables "name" and "client"; "names" and "find" in
// /Factions itself.
//
// Promises:
//   1. After UpdateFactionFolders, /Factions holds exactly one folder per faction of
//      Objects::ForEachFaction (the Nexus faction included) and nothing else; a folder without a
//      faction attachment is logged ("Found faction folder '...' without attachment") and goes.
//   2. Between updates a folder may outlive its faction; its variables then read "<null>".
//   3. The faction variables are never settings: never journaled, never in a file, never
//      assignable (FromString refuses every text).
//   4. The commands report problems only as log lines; they never fail their statement.
// Main thread only.
#pragma once

#include <memory>

#include "include/string/cli/interpreter.h"
#include "shared/objects/faction.h"

namespace Reflection {

/// The /Factions folder; empty until Setup.
extern std::shared_ptr<CLI::Folder> factionsFolder;

namespace FactionCommands {

/// "name": the faction's name, "<null>" once it is gone.
class Name : public CLI::Variable {
public:
    explicit Name(const std::shared_ptr<Objects::Faction>& faction)
        : CLI::Variable("name", "String", 1, CLI::NoUnset | CLI::NoModify), faction(faction) {}
    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>&) override { return false; }

private:
    std::weak_ptr<Objects::Faction> faction;
};

/// "client": the address and port of the faction's client, "offline" without one, "<null>" once
/// the faction is gone.
class Client : public CLI::Variable {
public:
    explicit Client(const std::shared_ptr<Objects::Faction>& faction)
        : CLI::Variable("client", "Network Address", 1, CLI::NoUnset | CLI::NoModify), faction(faction) {}
    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>&) override { return false; }

private:
    std::weak_ptr<Objects::Faction> faction;
};

/// The one "terminate" command of every faction folder; empty until CreateTerminateCommand.
extern std::shared_ptr<CLI::Command> terminateCommand;
/// Builds terminateCommand ("terminate reason"), replacing a previous one.
void CreateTerminateCommand();
/// terminate's action: ends the faction of the folder the statement runs in.
void Terminate(const StringTemplate<char>& reason);
/// names' action: one line "name - id" per faction, the Nexus faction first.
void ListFactions(const StringTemplate<char>& ignored);
/// find's action: the lines of the factions whose name contains text, any letter case; none for
/// the empty text.
void FindFactions(const StringTemplate<char>& text);

} // namespace FactionCommands

/// Drops the folders of gone factions and adds those of new ones (promise 1).
void UpdateFactionFolders();
/// Adds the folder of one faction when it is missing.
void CreateFactionFolder(const std::shared_ptr<Objects::Faction>& faction);

} // namespace Reflection
