// insertRemove.cpp - the empty defaults and the installed implementation (see insertRemove.h).
#include "shared/objects/insertRemove.h"

namespace Objects {

void InsertRemove::Remove(const std::shared_ptr<WorldEntity>&, RemovalType, float&, bool, bool) {}

void InsertRemove::InsertConstructedMobile(const std::shared_ptr<WorldEntity>&, float&, bool) {}

void InsertRemove::InsertConstructedStructure(const std::shared_ptr<WorldEntity>&, float&, bool, bool) {}

namespace {
constinit System::InstallSlot<InsertRemove> slot;
} // namespace

InsertRemove& InstalledInsertRemove() { return slot.Current(); }

InsertRemove* InstallInsertRemove(InsertRemove* operations) { return slot.Install(operations); }

} // namespace Objects
