// net.cpp - the slot of the client's networking.
#include "client/net.h"

namespace Client {

namespace {

Net* installed = nullptr;

} // namespace

Net* InstalledNet()
{
    return installed;
}

Net* InstallNet(Net* net)
{
    Net* before = installed;
    installed = net;
    return before;
}

} // namespace Client
