// insertRemove.cpp - the empty defaults and the installed implementation (see insertRemove.h).
#include "shared/objects/insertRemove.h"

namespace Objects {

void InsertRemove::Remove(const std::shared_ptr<WorldEntity>&, RemovalType, float&, bool, bool) {}

void InsertRemove::InsertConstructedMobile(const std::shared_ptr<WorldEntity>&, float&, bool) {}

void InsertRemove::InsertConstructedStructure(const std::shared_ptr<WorldEntity>&, float&, bool, bool) {}

namespace {
InsertRemove*& Installed()
{
    static InsertRemove* installed = nullptr; // the defaults while null
    return installed;
}
} // namespace

InsertRemove& InstalledInsertRemove()
{
    static InsertRemove defaults; // built on first use
    InsertRemove* installed = Installed();
    return installed ? *installed : defaults;
}

InsertRemove* InstallInsertRemove(InsertRemove* operations)
{
    InsertRemove* before = Installed();
    Installed() = operations;
    return before;
}

} // namespace Objects
