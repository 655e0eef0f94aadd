// logProfile.cpp - the client's per-user folder.
#include "client/components/network/logProfile.h"

#include "shared/runtimeConfig/runtimeConfig.h"

namespace Network {

void SelectLogProfile(bool ai)
{
    RuntimeConfig::InitConfigDir(ai ? "client/ai" : "client/player");
    RuntimeConfig::phase.store(RuntimeConfig::Phase::Uninitialized);
}

} // namespace Network
