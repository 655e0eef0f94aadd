// resolve_test.cpp - the name localhost stands for both loopback addresses, whatever the hosts
// file of the machine lists.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <vector>

#include "platform/socket.h"

namespace {

// Resolves a host and a port given as text into a list of socket addresses and inspects each entry
// by its family. A name may yield several entries, so the first test searches the list, while a
// numeric host must yield exactly one.
TEST(ResolveStreamAddresses, LocalhostGivesBothLoopbacksWithThePort)
{
    for (const char* name : {"localhost", "LOCALHOST"}) {
        std::vector<Platform::ResolvedAddress> list;
        ASSERT_TRUE(Platform::ResolveStreamAddresses(name, "10250", list)) << name;
        bool v6 = false, v4 = false;
        for (const Platform::ResolvedAddress& r : list) {
            if (r.family == Platform::addressFamilyIPv6) {
                const auto* a = reinterpret_cast<const sockaddr_in6*>(r.address);
                EXPECT_EQ(ntohs(a->sin6_port), 10250);
                // The flag only ever turns on, so a further IPv6 entry that is not loopback cannot
                // undo an earlier match.
                v6 = v6 || IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
            } else if (r.family == Platform::addressFamilyIPv4) {
                const auto* a = reinterpret_cast<const sockaddr_in*>(r.address);
                EXPECT_EQ(ntohs(a->sin_port), 10250);
                v4 = v4 || a->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
            }
        }
        EXPECT_TRUE(v6) << name;
        EXPECT_TRUE(v4) << name;
    }
}

TEST(ResolveStreamAddresses, OtherNumericHostsStayAsTheyAre)
{
    std::vector<Platform::ResolvedAddress> list;
    ASSERT_TRUE(Platform::ResolveStreamAddresses("127.0.0.1", "80", list));
    // The assertion ends the test on an empty list, so list[0] below is not read out of range.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].family, Platform::addressFamilyIPv4);
}

} // namespace
