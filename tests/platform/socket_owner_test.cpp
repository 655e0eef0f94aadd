// socket_owner_test.cpp - the owner of a connection's other end: the socket tables' notation,
// the lookup in a table's text, and a real loopback connection of this process in both families.
#include "platform/socket_owner.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SocketOwner, AddressesInTheTablesNotation)
{
    unsigned char storage[Platform::addressCapacity];
    const int v4 = Platform::MakeNumericAddress("127.0.0.1", 8080, storage);
    ASSERT_GT(v4, 0);
    // Each 32-bit word as the machine holds it: 127.0.0.1 reads 0100007F on a little-endian one.
    EXPECT_EQ(Platform::TableAddress(storage, v4), "0100007F:1F90");
    const int v6 = Platform::MakeNumericAddress("::1", 10250, storage);
    ASSERT_GT(v6, 0);
    EXPECT_EQ(Platform::TableAddress(storage, v6), "00000000000000000000000001000000:280A");
    EXPECT_EQ(Platform::TableAddress(storage, 3), "");
}

TEST(SocketOwner, TheEntryOfBothEndsGivesItsOwner)
{
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:280A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
        "   1: 0100007F:D431 0100007F:280A 01 00000000:00000000 00:00000000 00000000  1001        0 12 1\n"
        "   2: 0100007F:280A 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 13 1\n"
        "   3: 0100007F:D432 0100007F:280B 01 00000000:00000000 00:00000000 00000000  1002        0 14 1\n"
        "   4: 0100007F:D433 0100007F:280A 01 00000000:00000000 00:00000000 00000000  x7        0 15 1\n";
    const struct {
        const char* local;
        const char* remote;
        bool found;
        std::uint32_t owner;
    } cases[] = {
        {"0100007F:D431", "0100007F:280A", true, 1001},  // the connecting end, not the accepted one
        {"0100007f:d431", "0100007f:280a", true, 1001},  // letter case does not matter
        {"0100007F:D432", "0100007F:280A", false, 0},    // same port, another connection
        {"0100007F:D433", "0100007F:280A", false, 0},    // an owner that does not parse
        {"0100007F:D434", "0100007F:280A", false, 0},    // not listed
        {"", "0100007F:280A", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        std::uint32_t owner = 77;
        EXPECT_EQ(Platform::FindSocketOwner(table, c.local, c.remote, owner), c.found);
        EXPECT_EQ(owner, c.found ? c.owner : 77u);
    }
    std::uint32_t owner = 0;
    EXPECT_FALSE(Platform::FindSocketOwner("", "0100007F:D431", "0100007F:280A", owner));
    EXPECT_FALSE(Platform::FindSocketOwner(table.substr(0, 80), "0100007F:D431", "0100007F:280A", owner));
}

TEST(SocketOwner, ALoopbackConnectionOfThisProcessBelongsToItsUser)
{
    for (const int family : {Platform::addressFamilyIPv4, Platform::addressFamilyIPv6}) {
        SCOPED_TRACE(family);
        unsigned char address[Platform::addressCapacity];
        const int listener = Platform::CreateStreamSocket(family);
        ASSERT_NE(listener, Platform::invalidSocket);
        const int length = Platform::MakeListenAddress(family, true, 0, address);
        ASSERT_TRUE(Platform::BindSocket(listener, address, length));
        ASSERT_TRUE(Platform::ListenOnSocket(listener, 1));
        int bound = sizeof address;
        ASSERT_TRUE(Platform::SocketLocalAddress(listener, address, &bound));
        const int client = Platform::CreateStreamSocket(family);
        ASSERT_TRUE(Platform::ConnectSocket(client, address, bound));
        unsigned char peer[Platform::addressCapacity];
        int peerLength = sizeof peer;
        const int accepted = Platform::AcceptOnSocket(listener, peer, &peerLength);
        ASSERT_NE(accepted, Platform::invalidSocket);
        std::uint32_t owner = 0;
        EXPECT_TRUE(Platform::ConnectingSocketOwner(accepted, owner));
        EXPECT_EQ(owner, Platform::CurrentUserId());
        // The listening socket has no connecting end.
        EXPECT_FALSE(Platform::ConnectingSocketOwner(listener, owner));
        Platform::CloseSocket(accepted);
        Platform::CloseSocket(client);
        Platform::CloseSocket(listener);
    }
}

} // namespace
